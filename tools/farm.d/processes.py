"""Running a farm without systemd: each line's quorvane and the front's Kamailio are started
in a session (and process group) of their own, their PIDs kept in the farm folder, and ended
by those PIDs; the front's children by its process group."""

import os
import random
import re
import signal
import socket
import ssl
import subprocess
import time

import account
import ship

KAMAILIO = "/usr/sbin/kamailio"
READY = "Starting monitoring thread."


class Program:
    """One program of the farm: where its PID, output and errors go, and how to start it."""

    def __init__(self, name, folder, argv, executable, log, errors, priority=0, user="",
                 env=None):
        self.name = name
        self.folder = folder
        self.argv = argv
        self.executable = executable
        self.log = log
        self.errors = errors
        self.pid_file = os.path.join(folder, name + ".pid")
        self.priority = priority  # realtime (SCHED_FIFO) priority, 0 for normal scheduling
        # Started by root, the program runs as the farm's user.
        self.user = user if account.as_root() and user and user != "root" else ""
        self.env = env

    def recorded_pid(self):
        try:
            with open(self.pid_file) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def runs_as(self, pid, group=None):
        """Whether process `pid` is this program, alive (and of process group `group`)."""
        try:
            if os.readlink("/proc/%d/exe" % pid).removesuffix(" (deleted)") != self.executable:
                return False
            with open("/proc/%d/stat" % pid) as f:
                state, _, pgrp = f.read().rsplit(")", 1)[1].split()[:3]
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0")[:-1]]
        except (OSError, ValueError):
            return False
        # The executable names a line, the last argument (kamailio.cfg) this farm's front; the
        # other arguments may have changed since it started.
        return (state != "Z" and self.argv[-1] in argv
                and (group is None or int(pgrp) == group))

    def pid(self):
        """The PID of the running program, or None; a PID file left behind by a program that
        ended (and a PID that now belongs to another program) counts as not running."""
        pid = self.recorded_pid()
        return pid if pid is not None and self.runs_as(pid) else None

    def group(self):
        """The PIDs of the program's processes: start() makes it a process group of its own,
        so also those its main process started and left behind when it was killed."""
        leader = self.recorded_pid()
        if leader is None:
            return []
        return [int(n) for n in os.listdir("/proc")
                if n.isdigit() and self.runs_as(int(n), leader)]

    def start(self):
        out = account.open_private(self.log, self.user)
        err = account.open_private(self.errors, self.user)
        try:
            process = subprocess.Popen(self.argv, cwd=self.folder, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err, start_new_session=True,
                                       env=self.env, preexec_fn=self._prepare)
        finally:
            os.close(out)
            os.close(err)
        with open(self.pid_file, "w") as f:
            f.write("%d\n" % process.pid)
        return process

    def _prepare(self):
        """In the child before it runs the program: the policy first, while root may still
        grant it, so that every thread it starts has it (one the system does not grant leaves
        normal scheduling, see realtime()); then the farm's user."""
        if self.priority:
            try:
                os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(self.priority))
            except OSError:
                pass
        if self.user:
            account.become(self.user)

    def realtime(self, pid):
        """Whether the program runs at its realtime priority (True without one)."""
        try:
            return not self.priority or (os.sched_getscheduler(pid) == os.SCHED_FIFO and
                                         os.sched_getparam(pid).sched_priority == self.priority)
        except OSError:
            return False

    def last_errors(self, count=5):
        try:
            with open(self.errors, errors="replace") as f:
                return "".join(f.readlines()[-count:]).strip()
        except OSError:
            return ""


def line_program(farm, number):
    folder = farm.line_folder(number)
    exe = os.path.join(folder, "quorvane")
    return Program("quorvane", folder, [exe, "--console"], exe,
                   os.path.join(folder, "quorvane.log"), os.path.join(folder, "quorvane.err"),
                   farm.priority(), farm.settings.get("user", ""))


def front_program(farm):
    return Program("kamailio", farm.folder,
                   [KAMAILIO, "-DD", "-E", "-m", str(farm.front_memory_mb()), "-f",
                    farm.path("kamailio.cfg")], KAMAILIO,
                   farm.path("kamailio.log"), farm.path("kamailio.log"), farm.priority(),
                   farm.settings.get("user", ""))


def programs(farm):
    """(label, program) of every line folder and the front."""
    found = [("line %d" % n, line_program(farm, n)) for n in farm.existing_lines()]
    if farm.listen:
        found.append(("front", front_program(farm)))
    if ship.ships(farm):
        found.append(("shipper", ship.program(farm)))
    return found


def running_lines(farm):
    return {n for n in farm.existing_lines() if line_program(farm, n).pid()}


def options_codes(addresses, timeout=1.0):
    """{ADDR:PORT: the status code of its answer to a SIP OPTIONS, or None} for each of
    `addresses`, asked all at once and waited for at most `timeout` seconds."""
    codes = dict.fromkeys(addresses)
    asked = {}
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("0.0.0.0", 0))
        for address in addresses:
            host, port = address.rsplit(":", 1)
            tag = "%016x" % random.getrandbits(64)
            asked[tag] = address
            try:
                # The address this host sends from toward the line, for the Via.
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
                    probe.connect((host, int(port)))
                    local = probe.getsockname()[0]
                s.sendto(("OPTIONS sip:%s SIP/2.0\r\n"
                          "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK%s;rport\r\n"
                          "Max-Forwards: 70\r\nFrom: <sip:farm@%s>;tag=%s\r\nTo: <sip:%s>\r\n"
                          "Call-ID: %s@farm\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n"
                          % (address, local, s.getsockname()[1], tag, local, tag, address, tag)
                          ).encode(), (host, int(port)))
            except (OSError, ValueError):
                continue
        deadline = time.monotonic() + timeout
        while any(code is None for code in codes.values()):
            left = deadline - time.monotonic()
            if left <= 0:
                break
            s.settimeout(left)
            try:
                answer = s.recv(4096).decode(errors="replace")
            except OSError:
                break
            match = re.match(r"SIP/2\.0 (\d{3}) .*?Call-ID:\s*([0-9a-f]{16})@farm", answer,
                             re.S | re.I)
            if match and match.group(2) in asked and int(match.group(1)) >= 200:
                codes[asked[match.group(2)]] = int(match.group(1))
    return codes


def options_answered(address, timeout=1.0):
    """Whether a SIP OPTIONS to ADDR:PORT gets a 200 within `timeout` seconds."""
    return options_codes([address], timeout)[address] == 200


def tls_answered(address, timeout=1.0):
    """Whether ADDR:PORT completes a TLS handshake within `timeout` seconds (whatever its
    certificate: this asks whether the front took its own)."""
    host, port = address.rsplit(":", 1)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    try:
        with socket.create_connection((host, int(port)), timeout=timeout) as raw:
            with context.wrap_socket(raw, server_hostname=host) as tls:
                # Closed as TLS asks (close_notify, and the front's in turn): a connection
                # dropped under the front's session tickets is an error in its log.
                try:
                    tls.unwrap()
                except OSError:
                    pass
                return True
    except (OSError, ValueError):
        return False


def log_offset(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def log_since(path, offset):
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def ask_front(farm, command):
    """Whether the running front did what `kamcmd COMMAND` asks."""
    result = subprocess.run(["kamcmd", "-s", "unix:" + farm.path("kamailio.ctl"), command],
                            capture_output=True, text=True, timeout=10)
    return result.returncode == 0


def end_leftovers(program, grace=2.0):
    """Kills what is left of a program whose main process is gone; whether none is left."""
    for pid in program.group():
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    deadline = time.monotonic() + grace
    while program.group() and time.monotonic() < deadline:
        time.sleep(0.02)
    return not program.group()


def start(farm, timeout=30.0):
    """Starts what does not run: the labels of what it started, the problems seen, and what
    runs without the farm's realtime priority, by label."""
    problems = []
    started = []
    front = front_program(farm) if farm.listen else None
    front_blocked = False
    if front is not None and front.pid() is None:
        # A front killed on its own leaves its children answering on its port.
        if not end_leftovers(front):
            problems.append("what is left of the last front does not end: %s"
                            % ", ".join(map(str, front.group())))
            front_blocked = True
        elif options_answered(farm.listen, 0.3):
            problems.append("%s answers SIP, but no front of this farm runs: stop what "
                            "listens there, or give this farm another --listen" % farm.listen)
            front_blocked = True
    for number in range(1, farm.line_count + 1):
        program = line_program(farm, number)
        if program.pid() is None:
            started.append((number, program, log_offset(program.log), program.start()))
    unscheduled = ["line %d" % number for number, program, _, process in started
                   if not program.realtime(process.pid)]
    front_was_running = front is not None and front.pid() is not None
    front_process = (front.start() if front is not None and not front_was_running
                     and not front_blocked else None)
    if front_process is not None and not front.realtime(front_process.pid):
        unscheduled.append("front")
    deadline = time.monotonic() + timeout + 0.05 * len(started)
    waiting = list(started)
    while waiting and time.monotonic() < deadline:
        for item in list(waiting):
            number, program, offset, process = item
            if READY in log_since(program.log, offset):
                waiting.remove(item)
            elif process.poll() is not None:
                problems.append("line %d ended at start (exit %d): %s"
                                % (number, process.returncode, program.last_errors()))
                waiting.remove(item)
        time.sleep(0.05)
    problems += ["line %d did not start within %.0f s: %s" % (n, timeout, p.last_errors())
                 for n, p, _, _ in waiting]

    if front is not None and not front_blocked:
        if front_was_running:
            # What init wrote since the front read it (its PID file's time): another list of
            # lines, a renewed certificate.
            read = os.path.getmtime(front.pid_file)
            stale = [(command, what) for command, what, path in (
                ("dispatcher.reload", "dispatcher.list", farm.path("dispatcher.list")),
                ("tls.reload", "its TLS certificate (a front started without TLS takes it "
                 "once stopped and started again)", farm.path("tls", "certificate.pem")))
                if os.path.exists(path) and os.path.getmtime(path) > read]
            failed = [what for command, what in stale if not ask_front(farm, command)]
            problems += ["the front did not reload " + what for what in failed]
            if stale and not failed:
                os.utime(front.pid_file)
        else:
            while time.monotonic() < deadline and front_process.poll() is None:
                if options_answered(farm.listen, 0.2):
                    break
            else:
                problems.append("the front on %s did not come up: %s"
                                % (farm.listen, front.last_errors(10)))
    labels = ["line %d" % number for number, _, _, _ in started]
    if front_process is not None:
        labels.append("front")
    shipper = ship.program(farm) if ship.ships(farm) else None
    if shipper is not None and shipper.pid() is None:
        shipper.start()
        labels.append("shipper")
    return labels, problems, unscheduled


def stop(farm, grace=15.0):
    """SIGTERM to every running program of the farm (a line closes its call and its line),
    SIGKILL to those still there after `grace` seconds. What was stopped, by label."""
    targets = []
    for label, program in programs(farm):
        pid = program.pid()
        if pid is not None:
            os.kill(pid, signal.SIGTERM)
            targets.append((label, program, pid))
        elif label == "front" and program.group():
            end_leftovers(program)
            targets.append(("what was left of the front", program, None))
    deadline = time.monotonic() + grace
    killed = []
    for label, program, pid in targets:
        while pid is not None and program.pid() == pid and time.monotonic() < deadline:
            time.sleep(0.05)
        if pid is not None and program.pid() == pid:
            os.kill(pid, signal.SIGKILL)
            killed.append(label)
        if label == "front" and not end_leftovers(program):
            killed.append("front (%s do not end)" % ", ".join(map(str, program.group())))
    for label, program in programs(farm):
        if (program.pid() is None and os.path.exists(program.pid_file)
                and not (label == "front" and program.group())):
            os.remove(program.pid_file)
    return [label for label, _, _ in targets], killed
