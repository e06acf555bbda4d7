"""What a burst shows: per call what was heard and how late, the pool file, and what the
farm's processes cost (CPU from the kernel's process clock, resident and proportional
memory from /proc)."""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sip"))
from procstat import cpu_ns  # noqa: E402

PT_PCMU = 0
NS_PER_TICK = 125_000  # one 8 kHz sample


def prompts_heard(packets):
    """The call's audio packets cut into prompts: each from a marked packet to its last one
    that is not silence. The silence a line sends while no prompt plays is no prompt."""
    spurts = []
    for packet in packets:
        if packet[4] != PT_PCMU:
            continue
        if packet[3] or (not spurts and not packet[5]):
            spurts.append([])
        if spurts:
            spurts[-1].append(packet)
    for spurt in spurts:
        while spurt and spurt[-1][5]:
            spurt.pop()
    return [spurt for spurt in spurts if spurt]


def check_call(call, greeting_frames, bye_frames, late_limit_ms):
    """(greeting heard whole, goodbye heard, gaps, worst lateness ms, packets later than
    the limit, audio packets, media seconds)."""
    spurts = prompts_heard(call.packets)
    gaps = 0
    worst = 0.0
    late = 0
    for spurt in spurts:
        for a, b in zip(spurt, spurt[1:]):
            if (b[1] - a[1]) & 0xFFFF != 1 or (b[2] - a[2]) & 0xFFFFFFFF != 160:
                gaps += 1
        # Lateness against the prompt's own clock, from its most punctual packet.
        base = spurt[0][2]
        offsets = [p[0] - ((p[2] - base) & 0xFFFFFFFF) * NS_PER_TICK for p in spurt]
        earliest = min(offsets)
        worst = max(worst, max(offsets) - earliest)
        late += sum(1 for o in offsets if o - earliest > late_limit_ms * 1e6)
    # The greeting as often as the caller asked for it, then the goodbye.
    greetings = call.replays + 1
    greeting = (len(spurts) >= greetings
                and all(len(spurt) >= greeting_frames for spurt in spurts[:greetings]))
    goodbye = len(spurts) > greetings and len(spurts[greetings]) >= bye_frames - 3
    seconds = (call.packets[-1][0] - call.packets[0][0]) / 1e9 if call.packets else 0.0
    return greeting, goodbye, gaps, worst / 1e6, late, sum(map(len, spurts)), seconds


def pool_check(path, expected):
    """(votes, torn lines, callers pooled twice, pressed keys missing) against
    expected {caller: digit}."""
    try:
        with open(path, "rb") as f:
            content = f.read()
    except OSError:
        content = b""
    lines = content.split(b"\r\n")
    torn = 1 if lines and lines[-1] else 0  # no CR LF at the end
    seen = {}
    twice = 0
    for line in lines[:-1]:
        match = re.fullmatch(rb"(\d+),(\d)", line)
        if not match:
            torn += 1
            continue
        caller = match.group(1).decode()
        twice += caller in seen
        seen[caller] = int(match.group(2))
    missing = sum(1 for caller, digit in expected.items() if seen.get(caller) != digit)
    strangers = sum(1 for caller in seen if caller not in expected)
    return len(lines) - 1, torn, twice, missing, strangers


def children_of(pid):
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(name))
            except (OSError, ValueError, IndexError):
                pass
    return found


def cpu_of(pids):
    total = 0
    for pid in pids:
        try:
            total += cpu_ns(pid)
        except OSError:
            pass
    return total


def cpu_per_process(pids):
    """The CPU ns of each process, 0 for one that is gone."""
    return [cpu_of([pid]) for pid in pids]


def memory_kib(pid):
    """(resident, proportional) KiB of one process."""
    rss = pss = 0
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def percentile(values, fraction):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def busy_while_free(calls, busy_times, lines, pad_ns=500_000_000):
    """The busy callers during whose whole attempt (INVITE sent to busy received) fewer
    than `lines` calls held a line. A call holds its line from its first RTP packet to its
    last, widened by `pad_ns` for the answer before and the BYE after."""
    spans = [(call.packets[0][0] - pad_ns, call.packets[-1][0] + pad_ns)
             for call in calls if call.packets]
    turned_away = 0
    for sent, refused in busy_times.values():
        edges = sorted([(max(a, sent), 1) for a, b in spans if a < refused and b > sent]
                       + [(b, -1) for a, b in spans if a < refused and sent < b < refused])
        held = busiest = 0
        for _, step in edges:
            held += step
            busiest = max(busiest, held)
        turned_away += busiest < lines
    return turned_away


def peak_concurrency(calls):
    edges = []
    for call in calls:
        if call.packets:
            edges.append((call.packets[0][0], 1))
            edges.append((call.packets[-1][0], -1))
    now = peak = 0
    for _, step in sorted(edges):
        now += step
        peak = max(peak, now)
    return peak
