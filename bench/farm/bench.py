"""A farm of K lines behind Kamailio, as tools/farm makes it, under a burst of callers:
SIPp places the calls through the front at a fixed rate for a fixed time, each caller hears
the greeting, presses a key (RFC 4733), hears the goodbye and is hung up on. K steps up; the
same burst then goes against a single line. Prints one table; exit 1 when a figure misses.
"""

import argparse
import os
import random
import shutil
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
COST_GROWTH_LIMIT = 1.2


class Step:
    """One burst against one farm (or one line): what it showed."""

    def __init__(self, lines, rate, seconds, direct):
        self.lines = lines
        self.rate = rate
        self.seconds = seconds
        self.direct = direct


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


def run_step(args, work, lines, rate, direct=False):
    step = Step(lines, rate, args.seconds, direct)
    step.load = args.load
    folder = os.path.join(work, "%s%d" % ("single" if direct else "farm", lines))
    os.makedirs(folder)
    greeting_frames, bye_frames = prompts.write_farm_prompts(folder, args.greeting, args.bye)
    address = "127.%d.%d.1" % (random.randrange(16, 250), random.randrange(16, 250))
    farm_tool("init", folder, "--lines", str(lines), "--listen", address + ":5060",
              "--rtp-ports", "20000-32767", "--timeout", "5", "--quorvane", args.quorvane,
              # The callers all come from 127.0.0.1, as from a carrier.
              *(["--allow", "127.0.0.1"] if direct else ["--carrier", "127.0.0.1"]),
              *(["--priority", str(args.priority)] if args.priority is not None else []))
    farm_tool("start", folder)
    try:
        pids = line_pids(folder)
        with open(os.path.join(folder, "kamailio.pid")) as f:
            front = int(f.read())
        front_pids = [front] + measure.children_of(front)
        if not direct:
            time.sleep(3)  # the front's first OPTIONS round has found every line
        count = max(1, int(round(rate * args.seconds)))
        party = callers.Callers(count, "127.0.0.1", greeting_frames, 3, 9_000_000 + 10_000 * lines
                                + (5000 if direct else 0))
        hold_ms = int((args.greeting + args.bye + 15) * 1000)
        target = "%s:%d" % (address, 5061 if direct else 5060)
        cpu_lines, cpu_front = measure.cpu_of(pids), measure.cpu_of(front_pids)
        calling = burst.Burst(folder, "burst", target, "127.0.0.1", party.calls, rate, hold_ms,
                              free_port())
        memory = []
        deadline = time.monotonic() + args.seconds + hold_ms / 1000 + 60
        while calling.process.poll() is None and time.monotonic() < deadline:
            time.sleep(1)
            memory.append([measure.memory_kib(pid) for pid in pids])
        calling.wait(10)
        step.cpu_lines = (measure.cpu_of(pids) - cpu_lines) / 1e9
        step.cpu_front = (measure.cpu_of(front_pids) - cpu_front) / 1e9
        party.stop()
    finally:
        farm_tool("stop", folder)

    outcomes = calling.outcomes()
    step.callers = count
    step.busy = sum(1 for kind in outcomes.values() if kind == "busy")
    step.answered = sum(1 for kind in outcomes.values() if kind in ("done", "nobye"))
    busy_times = calling.busy_times()
    # A busy caller whose times SIPp did not log counts as turned away while a line was free.
    step.busy_free = (measure.busy_while_free(party.calls, busy_times, lines)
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
    step.misses = [why for why, missed in (
        ("busy", step.busy > 0), ("busy while a line was free", step.busy_free > 0),
        ("forked", step.answered_twice > 0), ("unfinished", step.unfinished > 0 or step.whole < count),
        ("gaps", step.gaps > 0), ("late", step.late_ms > LATE_LIMIT_MS),
        ("votes", step.votes != count or step.pressed != count or step.missing > 0
         or step.torn > 0 or step.twice > 0 or step.strangers > 0)) if missed]
    step.held = not step.misses
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)
    return step


def per_call_second_ms(seconds, step):
    return 1000 * seconds / step.call_seconds if step.call_seconds else float("nan")


def table(steps, single):
    rows = [("lines (K)", [str(s.lines) for s in steps])]
    add = rows.append
    add(("callers per second", ["%.1f" % s.rate for s in steps]))
    add(("callers", [str(s.callers) for s in steps]))
    add(("concurrent calls (peak)", [str(s.peak) for s in steps]))
    add(("answered", [str(s.answered) for s in steps]))
    add(("whole calls (greeting, key, goodbye, BYE)", [str(s.whole) for s in steps]))
    add(("heard busy (load at %.0f%% of the lines)" % (100 * steps[0].load),
         [str(s.busy) for s in steps]))
    add(("heard busy while a line was free", [str(s.busy_free) for s in steps]))
    add(("answered by a second line too", [str(s.answered_twice) for s in steps]))
    add(("keys pressed / votes pooled", ["%d / %d" % (s.pressed, s.votes) for s in steps]))
    add(("votes missing, twice, torn", ["%d, %d, %d" % (s.missing, s.twice, s.torn)
                                        for s in steps]))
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
    add(("resident memory per line", ["%.1f MiB" % s.rss_mib for s in steps]))
    add(("proportional memory per line", ["%.1f MiB" % s.pss_mib for s in steps]))
    add(("held", ["yes" if s.held else "NO: " + ", ".join(s.misses) for s in steps]))
    header = ["figure"] + ["K=%d" % s.lines for s in steps]
    body = [[name] + cells for name, cells in rows]
    widths = [max(len(r[i]) for r in [header] + body) for i in range(len(header))]
    text = ["  ".join(c.ljust(w) for c, w in zip(header, widths)),
            "  ".join("-" * w for w in widths)]
    text += ["  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip() for r in body]
    return "\n".join(text)


def summary(steps, single):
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
                                           COST_GROWTH_LIMIT, "PASS" if grew_ok else "MISS"))
    lines.append("resident memory per line: K=%d %.1f MiB, K=%d %.1f MiB (proportional %.1f, "
                 "%.1f MiB)" % (base.lines, base.rss_mib, largest.lines, largest.rss_mib,
                                base.pss_mib, largest.pss_mib))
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
    return lines, bool(held) and held[-1] is largest and grew_ok


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quorvane", required=True)
    parser.add_argument("--steps", default="1,10,50,100,200,400",
                        help="farm sizes, comma-separated (default 1,10,50,100,200,400)")
    parser.add_argument("--seconds", type=int, default=30, help="how long callers arrive")
    parser.add_argument("--greeting", type=float, default=3.0, help="greeting seconds")
    parser.add_argument("--bye", type=float, default=1.0, help="goodbye seconds")
    parser.add_argument("--load", type=float, default=0.8,
                        help="callers offered as a share of the lines (default 0.8)")
    parser.add_argument("--priority", type=int,
                        help="the lines' realtime priority, 0 for none (default: the farm's)")
    parser.add_argument("--keep", action="store_true", help="keep the run's folders")
    args = parser.parse_args()
    args.quorvane = os.path.abspath(args.quorvane)

    work = tempfile.mkdtemp(prefix="quorvane-farm-bench-")
    os.chmod(work, 0o711)  # as root, the farms run as their own user, which must reach them
    call_seconds = args.greeting + args.bye + 0.6
    steps = []
    for lines in (int(k) for k in args.steps.split(",")):
        rate = args.load * lines / call_seconds
        print("K=%d: %.1f callers/s for %d s ..." % (lines, rate, args.seconds), flush=True)
        steps.append(run_step(args, work, lines, rate))
        if steps[-1].unfinished > steps[-1].callers // 2:
            break  # the machine is overrun: a larger farm will not do better
    top = steps[-1]
    print("the K=%d burst against one line ..." % top.lines, flush=True)
    single = run_step(args, work, 1, top.rate, direct=True)
    if args.keep:
        print("kept", work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    print()
    print(table(steps, single))
    lines, ok = summary(steps, single)
    print()
    print("\n".join(lines))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
