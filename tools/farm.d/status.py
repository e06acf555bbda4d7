"""What `tools/farm status` reports: each line's state and the calls it took (from its log),
whether the front's TLS port answers, the front's view of the lines (Kamailio's dispatcher
list) and the votes in the pool file."""

import re
import subprocess

import processes
import ship

# A ring is answered at once: one ring, one call taken.
CALL_TAKEN = "Ringing..."
# The log lines after which a line is free again.
FREE = ("Call closed.", "Idle call droped.", "Call disconnected.", processes.READY)


REMOTE_STATES = {200: "idle", 486: "in a call", 403: "refuses this host", None: "not answering"}


def line_state(log_text, running):
    if not running:
        return "stopped"
    state = "starting"
    for line in log_text.splitlines():
        if line == CALL_TAKEN:
            state = "in a call"
        elif line in FREE:
            state = "idle"
        elif line == "Monitoring thread closed":
            state = "closing"
    return state


def front_view(farm):
    """{destination: "in" or "out"} as the running front sees the lines; {} when it cannot
    be asked."""
    try:
        result = subprocess.run(["kamcmd", "-s", "unix:" + farm.path("kamailio.ctl"),
                                 "dispatcher.list"], capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return {}
    view = {}
    for uri, flags in re.findall(r"URI:\s*sip:(\S+)\s+FLAGS:\s*(\S+)", result.stdout):
        view[uri] = "in" if flags.startswith("A") else "out"
    return view


def pool_votes(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\n")
    except OSError:
        return 0


def report(farm):
    """The status table as lines of text, and whether everything runs."""
    rows = []
    notes = []
    everything_runs = True
    front = processes.front_program(farm) if farm.listen else None
    front_pid = front.pid() if front else None
    view = front_view(farm) if front_pid else {}
    if front:
        everything_runs &= front_pid is not None
        answers = processes.options_answered(farm.listen)
        if front_pid:
            state = "running (pid %d)%s" % (front_pid, "" if answers else ", not answering")
        elif front.group():
            left = front.group()
            state = "stopped, %d processes left%s" % (len(left), ", answering" if answers else "")
            notes.append("front: processes %s were left by a front that ended; tools/farm stop "
                         "or start ends them" % ", ".join(map(str, left)))
        elif answers:
            state = "stopped, but another program answers there"
        else:
            state = "stopped"
        rows.append(("front", farm.listen, state, "", ""))
        if farm.tls_listen:
            tls = processes.tls_answered(farm.tls_listen)
            everything_runs &= tls
            rows.append(("tls", farm.tls_listen, "answering" if tls else "not answering", "",
                         ""))
    for number in farm.existing_lines():
        program = processes.line_program(farm, number)
        pid = program.pid()
        everything_runs &= pid is not None
        try:
            with open(program.log, errors="replace") as f:
                log = f.read()
        except OSError:
            log = ""
        address = farm.line_address(number) if number <= farm.line_count else "?"
        state = line_state(log, pid is not None)
        if pid is not None:
            state += " (pid %d)" % pid
        calls = sum(1 for line in log.splitlines() if line == CALL_TAKEN)
        rows.append(("line %d" % number, address, state,
                     "%d call%s" % (calls, "" if calls == 1 else "s"),
                     "front: " + view[address] if address in view else ""))
    shipper_rows, shipper_runs = ship.status_rows(farm)
    rows += shipper_rows
    everything_runs &= shipper_runs
    # Lines of other machines, as they answer this host (a line in a call answers 486).
    answers = processes.options_codes(farm.remotes())
    for address in farm.remotes():
        everything_runs &= answers[address] in (200, 486)
        rows.append(("remote", address, REMOTE_STATES.get(answers[address], "answers %s"
                                                          % answers[address]), "",
                     "front: " + view.get(address, "?") if view else ""))
    widths = [max(len(row[i]) for row in rows) for i in range(5)] if rows else []
    text = ["  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip() for row in rows]
    pool = farm.pool_file()
    if farm.line_count or not ship.url(farm):
        votes = pool_votes(pool)
        text.append("pool    %s: %d vote%s" % (pool, votes, "" if votes == 1 else "s"))
    if ship.url(farm):
        said, answered = ship.check_lines(farm)
        text += ["ship    " + line for line in said]
        everything_runs &= answered
    return text + notes, everything_runs
