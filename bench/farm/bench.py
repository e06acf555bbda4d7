"""A farm of K lines behind Kamailio, as tools/farm makes it, under a burst of callers:
SIPp places the calls through the front at a fixed rate for a fixed time, each caller hears
the greeting, presses a key (RFC 4733), hears the goodbye and is hung up on. K steps up; a
farm nearly full of long calls follows, then the largest burst against a single line. The
callers' media is farm_callers (FarmCallers.cpp). Prints one table; exit 1 when a figure
misses.
"""

import argparse
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import burst
import callers
import measure

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sip"))
import prompts  # noqa: E402
from sipp import free_port  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FARM = os.path.join(ROOT, "tools", "farm")
LATE_LIMIT_MS = 5.0
ANSWER_P95_LIMIT_MS = 350.0
COST_GROWTH_LIMIT = 1.0  # a call-second of the largest farm costs no more than at K = 1
# Below the kernel's automatic port range (32768-60999 by default), where the callers' own
# sockets get theirs.
RTP_PORTS = "10000-32767"
PEAK_SHARE = 0.75  # the largest farm holds calls on at least this share of its lines


def call_seconds(greeting, bye, replays=0):
    """What a call holds its line for on average: its prompts, the answer, the keys and the
    BYE, with each caller asking for the greeting again 0 to `replays` times."""
    return (1 + replays / 2) * (greeting + 0.3) + bye + 0.3


class Step:
    """One burst against one farm (or one line): how it was placed, and what it showed."""

    def __init__(self, lines, rate, seconds, greeting, bye, replays=0, direct=False,
                 full=False):
        self.lines = lines
        self.rate = rate
        self.seconds = seconds
        self.greeting = greeting
        self.bye = bye
        self.replays = replays
        self.direct = direct
        self.full = full  # long calls, nearly every line held: busy callers are expected
        self.load = rate * call_seconds(greeting, bye, replays) / lines  # offered share

    def label(self):
        return "one line" if self.direct else "K=%d%s" % (self.lines, " full" if self.full else "")


def farm_tool(*args, timeout=600):
    result = subprocess.run([FARM] + list(args), capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        raise RuntimeError("tools/farm %s: %s%s" % (" ".join(args), result.stdout, result.stderr))
    return result.stdout


def line_pids(folder):
    pids = []
    for name in sorted(os.listdir(os.path.join(folder, "lines")), key=int):
        with open(os.path.join(folder, "lines", name, "quorvane.pid")) as f:
            pids.append(int(f.read()))
    return pids


def cpu_snapshot(parts):
    """The CPU ns of each part (the front's per process), of this script, and the time."""
    snapshot = {name: measure.cpu_of(pids) for name, pids in parts.items() if name != "front"}
    snapshot["front"] = measure.cpu_per_process(parts["front"])
    usage = resource.getrusage(resource.RUSAGE_SELF)
    snapshot["bench.py"] = (usage.ru_utime + usage.ru_stime) * 1e9
    snapshot["at"] = time.monotonic()
    return snapshot


def cores_busy(a, b):
    """What each part kept busy between two snapshots, in cores."""
    ns = (b["at"] - a["at"]) * 1e9
    front = [y - x for x, y in zip(a["front"], b["front"])]
    return {"lines": (b["lines"] - a["lines"]) / ns, "front": sum(front) / ns,
            "front's busiest process": max(front) / ns,
            "callers' media (farm_callers)": (b["callers"] - a["callers"]) / ns,
            "SIPp": (b["SIPp"] - a["SIPp"]) / ns, "bench.py": (b["bench.py"] - a["bench.py"]) / ns}


def run_step(args, work, step):
    """Makes the step's farm, places its burst and measures it. Whatever the step started
    (lines, front, callers, SIPp) is stopped on every way out, a failed start included."""
    folder = os.path.join(work, "%s%d%s" % ("single" if step.direct else "farm", step.lines,
                                            "full" if step.full else ""))
    os.makedirs(folder)
    greeting_frames, bye_frames = prompts.write_farm_prompts(folder, step.greeting, step.bye)
    address = "127.%d.%d.1" % (random.randrange(16, 250), random.randrange(16, 250))
    farm_tool("init", folder, "--lines", str(step.lines), "--listen", address + ":5060",
              "--rtp-ports", RTP_PORTS, "--timeout", "5", "--quorvane", args.quorvane,
              # The callers all come from 127.0.0.1, as from a carrier.
              *(["--allow", "127.0.0.1"] if step.direct else ["--carrier", "127.0.0.1"]),
              *(["--priority", str(args.priority)] if args.priority is not None else []))
    party = calling = None
    try:
        farm_tool("start", folder)
        pids = line_pids(folder)
        with open(os.path.join(folder, "kamailio.pid")) as f:
            front = int(f.read())
        front_pids = [front] + measure.children_of(front)
        if not step.direct:
            time.sleep(3)  # the front's first OPTIONS round has found every line
        count = max(1, int(round(step.rate * step.seconds)))
        party = callers.Callers(args.callers, os.path.join(folder, "callers.bin"), count,
                                "127.0.0.1", greeting_frames, 3, step.replays,
                                9_000_000 + 10_000 * step.lines + (5000 if step.direct else 0))
        hold_ms = int(((step.replays + 1) * (step.greeting + 0.5) + step.bye + 15) * 1000)
        target = "%s:%d" % (address, 5061 if step.direct else 5060)
        calling = burst.Burst(folder, "burst", target, "127.0.0.1", party.calls, step.rate,
                              hold_ms, free_port())
        parts = {"lines": pids, "front": front_pids, "callers": [party.pid()],
                 "SIPp": [calling.process.pid]}
        first = sampled = cpu_snapshot(parts)
        # Calls are on every line they will hold once the first calls end, until callers stop
        # coming: what each part keeps busy then is what runs out first.
        steady = (first["at"] + call_seconds(step.greeting, step.bye, step.replays) + 1,
                  first["at"] + step.seconds)
        window = [first, first]
        memory = []
        deadline = time.monotonic() + step.seconds + hold_ms / 1000 + 60
        while calling.process.poll() is None and time.monotonic() < deadline:
            time.sleep(1)
            sampled = cpu_snapshot(parts)
            if steady[0] <= sampled["at"] <= steady[1]:
                window = [window[0] if window[0] is not first else sampled, sampled]
            if len(memory) < 2 * step.seconds:  # its busiest moment is in the burst
                memory.append([measure.memory_kib(pid) for pid in pids])
        calling.wait(10)
        last = cpu_snapshot(parts)
        step.cpu_lines = (last["lines"] - first["lines"]) / 1e9
        step.cpu_front = sum(b - a for a, b in zip(first["front"], last["front"])) / 1e9
        # A burst too short for a steady stretch: from its start to SIPp's last sample.
        step.cores = cores_busy(*(window if window[1] is not window[0] else (first, sampled)))
        party.stop()
    finally:
        if calling is not None and calling.process.poll() is None:
            calling.wait(0)
        if party is not None:
            party.abandon()
        farm_tool("stop", folder)
    evaluate(step, folder, party, calling, count, greeting_frames, bye_frames, memory)
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)
    return step


def evaluate(step, folder, party, calling, count, greeting_frames, bye_frames, memory):
    outcomes = calling.outcomes()
    step.callers = count
    step.busy = sum(1 for kind in outcomes.values() if kind == "busy")
    step.answered = sum(1 for kind in outcomes.values() if kind in ("done", "nobye"))
    busy_times = calling.busy_times()
    # A busy caller whose times SIPp did not log counts as turned away while a line was free.
    step.busy_free = (measure.busy_while_free(party.calls, busy_times, step.lines)
                      + step.busy - len(busy_times))
    step.unfinished = count - len(outcomes)
    step.answer_ms = calling.answer_ms()
    heard = {}
    step.gaps = 0
    step.late_ms = 0.0
    step.late_packets = step.packets = 0
    step.call_seconds = 0.0
    step.whole = 0
    for call in party.calls:
        if not call.packets:
            continue
        greeting, goodbye, gaps, late, late_packets, packets, seconds = measure.check_call(
            call, greeting_frames, bye_frames, LATE_LIMIT_MS)
        step.gaps += gaps
        step.late_ms = max(step.late_ms, late)
        step.late_packets += late_packets
        step.packets += packets
        step.call_seconds += seconds
        step.whole += greeting and goodbye and outcomes.get(call.caller) == "done"
        if call.key_sent is not None:
            heard[call.caller] = call.key
    step.pressed = len(heard)
    step.answered_twice = sum(1 for call in party.calls if call.strays)
    (step.votes, step.torn, step.twice, step.missing,
     step.strangers) = measure.pool_check(os.path.join(folder, "pool.txt"), heard)
    step.peak = measure.peak_concurrency(party.calls)
    busiest = max(memory, key=lambda sample: sum(r for r, _ in sample)) if memory else []
    step.rss_mib = sum(r for r, _ in busiest) / max(1, len(busiest)) / 1024
    step.pss_mib = sum(p for _, p in busiest) / max(1, len(busiest)) / 1024
    # Where nearly every line is held, a caller may hear busy; never while a line is free.
    answered = step.answered if step.full else count
    step.misses = [why for why, missed in (
        ("busy", step.busy > 0 and not step.full),
        ("busy while a line was free", step.busy_free > 0),
        ("forked", step.answered_twice > 0),
        ("unfinished", step.unfinished > 0 or step.whole < answered),
        ("gaps", step.gaps > 0), ("late", step.late_ms > LATE_LIMIT_MS),
        ("slow answers", measure.percentile(step.answer_ms, 0.95) > ANSWER_P95_LIMIT_MS),
        ("votes", step.votes != answered or step.pressed != answered or step.missing > 0
         or step.torn > 0 or step.twice > 0 or step.strangers > 0)) if missed]
    step.held = not step.misses


def per_call_second_ms(seconds, step):
    return 1000 * seconds / step.call_seconds if step.call_seconds else float("nan")


def table(steps):
    rows = [("lines (K)", [str(s.lines) for s in steps])]
    add = rows.append
    add(("offered (share of the lines), greeting", [
        "%.0f%%, %.0f s%s" % (100 * s.load, s.greeting,
                              " x 1-%d" % (s.replays + 1) if s.replays else "")
        for s in steps]))
    add(("callers per second", ["%.1f" % s.rate for s in steps]))
    add(("callers", [str(s.callers) for s in steps]))
    add(("concurrent calls (peak)", [str(s.peak) for s in steps]))
    add(("answered", [str(s.answered) for s in steps]))
    add(("whole calls (greeting, key, goodbye, BYE)", [str(s.whole) for s in steps]))
    add(("heard busy", [str(s.busy) for s in steps]))
    add(("heard busy while a line was free", [str(s.busy_free) for s in steps]))
    add(("answered by a second line too", [str(s.answered_twice) for s in steps]))
    add(("keys pressed / votes pooled", ["%d / %d" % (s.pressed, s.votes) for s in steps]))
    add(("votes missing, twice, torn, of no key sent",
         ["%d, %d, %d, %d" % (s.missing, s.twice, s.torn, s.strangers) for s in steps]))
    add(("RTP gaps in prompts", [str(s.gaps) for s in steps]))
    add(("latest RTP packet", ["%.1f ms" % s.late_ms for s in steps]))
    add(("packets > %.0f ms late, of all" % LATE_LIMIT_MS,
         ["%d of %d" % (s.late_packets, s.packets) for s in steps]))
    add(("answer p50 / p95", ["%.0f / %.0f ms" % (measure.percentile(s.answer_ms, 0.5),
                                                  measure.percentile(s.answer_ms, 0.95))
                              for s in steps]))
    add(("lines' CPU per call-second", ["%.2f ms" % per_call_second_ms(s.cpu_lines, s)
                                        for s in steps]))
    add(("front's CPU per call-second", ["%.2f ms" % per_call_second_ms(s.cpu_front, s)
                                         for s in steps]))
    for name in steps[0].cores:
        add(("cores busy over the burst: " + name, ["%.2f" % s.cores[name] for s in steps]))
    add(("resident memory per line", ["%.1f MiB" % s.rss_mib for s in steps]))
    add(("proportional memory per line", ["%.1f MiB" % s.pss_mib for s in steps]))
    add(("held", ["yes" if s.held else "NO: " + ", ".join(s.misses) for s in steps]))
    header = ["figure"] + [s.label() for s in steps]
    body = [[name] + cells for name, cells in rows]
    widths = [max(len(r[i]) for r in [header] + body) for i in range(len(header))]
    text = ["  ".join(c.ljust(w) for c, w in zip(header, widths)),
            "  ".join("-" * w for w in widths)]
    text += ["  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip() for r in body]
    return "\n".join(text)


def verdict(ok):
    return "PASS" if ok else "MISS"


def summary(steps, full, single):
    """The summary's lines, and whether every target holds."""
    held = [s for s in steps if s.held]
    base, largest = steps[0], steps[-1]
    lines = []
    if held:
        top = held[-1]
        lines.append("largest farm held: K=%d lines, %.1f callers/s, %d concurrent calls"
                     % (top.lines, top.rate, top.peak))
    else:
        lines.append("no step held: a step holds when every figure above is clean")
    a = per_call_second_ms(base.cpu_lines + base.cpu_front, base)
    b = per_call_second_ms(largest.cpu_lines + largest.cpu_front, largest)
    growth = b / a if a else float("nan")
    grew_ok = growth <= COST_GROWTH_LIMIT
    lines.append("CPU per call-second, lines and front: K=%d %.2f ms, K=%d %.2f ms, ratio %.2f "
                 "(target <= %.2f): %s" % (base.lines, a, largest.lines, b, growth,
                                           COST_GROWTH_LIMIT, verdict(grew_ok)))
    filled_ok = largest.peak >= PEAK_SHARE * largest.lines
    lines.append("concurrent calls at K=%d: %d (target >= %.0f%% of the lines): %s"
                 % (largest.lines, largest.peak, 100 * PEAK_SHARE, verdict(filled_ok)))
    lines.append("resident memory per line: K=%d %.1f MiB, K=%d %.1f MiB (proportional %.1f, "
                 "%.1f MiB)" % (base.lines, base.rss_mib, largest.lines, largest.rss_mib,
                                base.pss_mib, largest.pss_mib))
    full_ok = full is None or full.held
    if full is not None:
        lines.append("a farm nearly full (K=%d, %.0f%% offered, calls of 1 to %d greetings of "
                     "%.0f s, %d calls at once at most): %d heard busy, %d while a line was "
                     "free: %s"
                     % (full.lines, 100 * full.load, full.replays + 1, full.greeting, full.peak,
                        full.busy,
                        full.busy_free, "PASS" if full_ok else "MISS: " + ", ".join(full.misses)))
    lines.append("the same burst (%.1f callers/s for %d s) against a single line: %d of %d "
                 "answered, %d turned away busy (%d while it was free); the farm of K=%d "
                 "answered %d" % (single.rate, single.seconds, single.answered, single.callers,
                                  single.busy, single.busy_free, largest.lines,
                                  largest.answered))
    lines.append("answer p50 / p95: through the front %.0f / %.0f ms, a single line %.0f / "
                 "%.0f ms" % (measure.percentile(largest.answer_ms, 0.5),
                              measure.percentile(largest.answer_ms, 0.95),
                              measure.percentile(single.answer_ms, 0.5),
                              measure.percentile(single.answer_ms, 0.95)))
    return lines, bool(held) and held[-1] is largest and grew_ok and filled_ok and full_ok


def measured(args, work, step, failures):
    """The step measured, or None when it could not run (its problem kept in failures)."""
    print("%s: %.1f callers/s for %d s ..." % (step.label(), step.rate, step.seconds),
          flush=True)
    try:
        return run_step(args, work, step)
    except RuntimeError as problem:
        print("%s: %s" % (step.label(), problem), flush=True)
        failures.append((step.label(), str(problem)))
        return None


def terminated(signum, _frame):
    # Leaves through every step's clean-up, so that no line or front outlives the run.
    raise SystemExit(128 + signum)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quorvane", required=True)
    parser.add_argument("--callers", required=True, help="farm_callers, the callers' media")
    parser.add_argument("--steps", default="1,10,50,100,200,400,600,1000",
                        help="farm sizes, comma-separated (default 1,10,50,100,200,400,600,1000)")
    parser.add_argument("--seconds", type=int, default=30, help="how long callers arrive")
    parser.add_argument("--greeting", type=float, default=3.0, help="greeting seconds")
    parser.add_argument("--bye", type=float, default=1.0, help="goodbye seconds")
    parser.add_argument("--load", type=float, default=0.85,
                        help="callers offered as a share of the lines (default 0.85)")
    parser.add_argument("--full", type=int, default=100,
                        help="lines of the nearly full farm's step, 0 for none (default 100)")
    parser.add_argument("--full-load", type=float, default=0.95,
                        help="its callers offered as a share of the lines (default 0.95)")
    parser.add_argument("--full-greeting", type=float, default=5.0,
                        help="its greeting seconds (default 5)")
    parser.add_argument("--full-replays", type=int, default=6,
                        help="its callers hear the greeting again 0 to this many times, so "
                        "that calls are long and end in no order (default 6)")
    parser.add_argument("--full-seconds", type=int, default=60,
                        help="how long its callers arrive (default 60)")
    parser.add_argument("--priority", type=int,
                        help="the lines' realtime priority, 0 for none (default: the farm's)")
    parser.add_argument("--keep", action="store_true", help="keep the run's folders")
    args = parser.parse_args()
    args.quorvane = os.path.abspath(args.quorvane)
    args.callers = os.path.abspath(args.callers)
    signal.signal(signal.SIGTERM, terminated)
    signal.signal(signal.SIGHUP, terminated)

    work = tempfile.mkdtemp(prefix="quorvane-farm-bench-")
    os.chmod(work, 0o711)  # as root, the farms run as their own user, which must reach them
    try:
        steps, full, single, failures = run_all(args, work)
    finally:
        if args.keep:
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print()
    if steps:
        print(table(steps + ([full] if full else [])))
    for label, problem in failures:
        print("%s did not run: %s" % (label, problem))
    if not steps or single is None:
        return 1
    lines, ok = summary(steps, full, single)
    print()
    print("\n".join(lines))
    return 0 if ok and not failures else 1


def run_all(args, work):
    """The farm steps, the nearly full farm's, and the largest burst against one line."""
    failures = []
    steps = []
    for lines in (int(k) for k in args.steps.split(",")):
        rate = args.load * lines / call_seconds(args.greeting, args.bye)
        step = measured(args, work, Step(lines, rate, args.seconds,
                                         args.greeting, args.bye), failures)
        if step is None:
            continue
        steps.append(step)
        if step.unfinished > step.callers // 2:
            break  # the machine is overrun: a larger farm will not do better
    full = None
    if args.full:
        rate = args.full_load * args.full / call_seconds(args.full_greeting, args.bye,
                                                         args.full_replays)
        full = measured(args, work, Step(args.full, rate, args.full_seconds, args.full_greeting,
                                         args.bye, args.full_replays, full=True), failures)
    single = None
    if steps:
        top = steps[-1]
        print("the %s burst against one line ..." % top.label(), flush=True)
        single = measured(args, work, Step(1, top.rate, args.seconds, args.greeting, args.bye,
                                           direct=True), failures)
    return steps, full, single, failures


if __name__ == "__main__":
    sys.exit(main())
