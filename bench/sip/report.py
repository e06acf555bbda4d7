"""The table: one row per figure, Quorvane beside baresip, the target and PASS/MISS."""

from analysis import GAP_LIMIT_MS, percentile

KEY_P95_MS = 125
ANSWER_P95_MS = 350
IDLE_CPU_PERCENT = 0.1
CALL_COST_OF_FLOOR = 1.6  # a call-second costs at most this many times the floor's
PERIODS_PER_SECOND = 50  # RTP packets each way: one per 20 ms
TURNS_PER_SECOND = 100  # the player's 10 ms turns
RSS_BASE_BYTES = 40 * 1000 * 1000


def ms(value):
    return "-" if value is None or value != value else "%.1f ms" % value


def ratio(a, b):
    if a is None or b is None or b == 0 or a != a or b != b:
        return "-"
    return "%.2f" % (a / b)


def verdict(ok):
    return "-" if ok is None else ("PASS" if ok else "MISS")


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, ours, theirs="-", rate="-", target="", ok=None):
        self.rows.append((figure, ours, theirs, rate, target, verdict(ok)))

    def text(self):
        header = ("figure", "Quorvane", "baresip", "ratio", "target", "result")
        rows = [header] + self.rows
        widths = [max(len(str(r[i])) for r in rows) for i in range(len(header))]
        lines = []
        for n, row in enumerate(rows):
            lines.append("  ".join(str(c).ljust(w) for c, w in zip(row, widths)).rstrip())
            if n == 0:
                lines.append("  ".join("-" * w for w in widths))
        return "\n".join(lines)


def continuity_cells(c):
    """(gap, late, timestamps, samples) texts and verdicts of one long call."""
    if c is None or "max_gap_ms" not in c:
        why = "no stream" if c is None else c.get("error", "?")
        return [(why, False)] * 4
    gap = ("%.1f ms (%d > %.0f ms)" % (c["max_gap_ms"], c["gaps"], GAP_LIMIT_MS), c["gaps"] == 0)
    late = ("%d of %d (worst %.1f ms)" % (c["late"], c["packets"], c["max_late_ms"]), c["late"] == 0)
    breaks = c["ts_breaks"] + c["seq_breaks"]
    stamps = ("%s (%d ts, %d seq breaks)" % ("yes" if breaks == 0 else "no", c["ts_breaks"],
                                              c["seq_breaks"]), breaks == 0)
    if "wrong_samples" not in c:
        samples = (c.get("error", "?"), False)
    else:
        good = c["boundaries"] - len(c["bad_boundaries"])
        exact = c["wrong_samples"] == 0 and not c["bad_boundaries"] and c["starts_at_sample"] == 0
        samples = ("%d/%d boundaries, %d/%d samples wrong, from sample %d"
                   % (good, c["boundaries"], c["wrong_samples"], c["samples"],
                      c["starts_at_sample"]), exact)
    return [gap, late, stamps, samples]


def build(ours, theirs, floor, prompt_seconds):
    t = Table()
    qa, ba = ours.answers_ms, theirs.answers_ms if theirs else []
    t.add("answer latency, median (%d calls)" % len(qa), ms(percentile(qa, 50)),
          ms(percentile(ba, 50)) if theirs else "-", ratio(percentile(qa, 50), percentile(ba, 50)))
    t.add("answer latency, p95", ms(percentile(qa, 95)), ms(percentile(ba, 95)) if theirs else "-",
          ratio(percentile(qa, 95), percentile(ba, 95)), "<= %d ms" % ANSWER_P95_MS,
          bool(qa) and percentile(qa, 95) <= ANSWER_P95_MS)

    timed = [k[1] for k in ours.keys if k[1] is not None]
    failed = len(ours.keys) - len(timed)
    for kind in ("replay", "goodbye"):
        of_kind = [k[1] for k in ours.keys if k[0] == kind and k[1] is not None]
        t.add("  key-to-prompt, median, %s keys (%d)" % (kind, len(of_kind)),
              ms(percentile(of_kind, 50)))
    t.add("key-to-prompt, median (%d keys, %d failed)" % (len(timed), failed),
          ms(percentile(timed, 50)))
    t.add("key-to-prompt, p95", ms(percentile(timed, 95)), target="<= %d ms" % KEY_P95_MS,
          ok=bool(timed) and failed == 0 and percentile(timed, 95) <= KEY_P95_MS)
    t.add("key-to-prompt, max", ms(max(timed) if timed else None))
    t.add("pool file holds exactly the votes", "yes" if ours.pool_ok else "no", ok=ours.pool_ok)

    labels = ["largest gap between packets (%d s prompt)" % prompt_seconds, "packets more than 5 ms late",
              "RTP timestamps continuous", "decoded samples exact across 55,120-byte blocks"]
    targets = ["no gap", "none", "yes", "all exact"]
    mine = continuity_cells(ours.continuity)
    other = continuity_cells(theirs.continuity) if theirs else [("-", None)] * 4
    for label, target, (text, ok), (other_text, _) in zip(labels, targets, mine, other):
        t.add(label, text, other_text, "-", target, ok)

    idle = ours.idle["per_second"] * 100
    other_idle = theirs.idle["per_second"] * 100 if theirs else None
    t.add("idle CPU, % of one core", "%.3f %%" % idle,
          "%.3f %%" % other_idle if theirs else "-", ratio(idle, other_idle),
          "< %.1f %%" % IDLE_CPU_PERCENT, idle < IDLE_CPU_PERCENT)
    cost = ours.call_cost["per_second"] * 1000 if ours.call_cost else None
    other_cost = theirs.call_cost["per_second"] * 1000 if theirs and theirs.call_cost else None
    t.add("CPU per call-second", "%.2f ms/s" % cost if cost is not None else "-",
          "%.2f ms/s" % other_cost if other_cost is not None else "-", ratio(cost, other_cost),
          "<= baresip", None if other_cost is None or cost is None else cost <= other_cost)
    # A process that only makes the call's wake-ups and packets: no line can cost less.
    least = floor.call_cost["per_second"] * 1000 if floor and floor.call_cost else None
    if least is not None:
        t.add("  floor: the same wake-ups and packets, no work", "%.2f ms/s" % least,
              "%.2f ms/s" % other_cost if other_cost is not None else "-",
              ratio(least, other_cost))
        t.add("  Quorvane above the floor",
              "%.2f ms/s" % (cost - least) if cost is not None else "-", "-", ratio(cost, least))
    if floor:
        # The target guards what a line costs above the machine's own charge, so a floor
        # that was asked for and not measured misses too.
        t.add("CPU per call-second, against the floor",
              "%.2f ms/s" % cost if cost is not None else "-",
              "-", ratio(cost, least), "<= %.1f x floor" % CALL_COST_OF_FLOOR,
              None not in (cost, least) and cost <= least * CALL_COST_OF_FLOOR)
    for label, cost_of in (("CPU per call-second, TLS and SRTP", lambda run: run.secure_call_cost),
                           ("CPU per call-second, DTLS-SRTP", lambda run: run.dtls_call_cost)):
        secure, other_secure = (cost_of(run)["per_second"] * 1000
                                if run and cost_of(run) else None for run in (ours, theirs))
        t.add(label, "%.2f ms/s" % secure if secure is not None else "-",
              "%.2f ms/s" % other_secure if other_secure is not None else "-",
              ratio(secure, other_secure), "<= baresip",
              None if other_secure is None else secure is not None and secure <= other_secure)
    for label, thread, per_second in (
            ("  SIP/RTP thread per 20 ms (a packet each way)", "sip-loop", PERIODS_PER_SECOND),
            ("  player thread per 10 ms turn", "PlayWave", TURNS_PER_SECOND)):
        cpu = thread_cpu(ours, thread)
        t.add(label, "%.1f us" % (cpu * 1000 / per_second) if cpu is not None else "-")
    def steady(run, column):
        return sum(rate[column] for rate in run.steady) if run and run.steady else None

    wakes, other_wakes = steady(ours, 3), steady(theirs, 3)
    t.add("  wake-ups per second, mid-call", "%.0f /s" % wakes if wakes is not None else "-",
          "%.0f /s" % other_wakes if other_wakes is not None else "-", ratio(wakes, other_wakes))
    limit = RSS_BASE_BYTES + ours.prompt_bytes
    t.add("peak resident memory", "%.1f MB" % (ours.peak_rss / 1e6),
          "%.1f MB" % (theirs.peak_rss / 1e6) if theirs else "-",
          ratio(ours.peak_rss, theirs.peak_rss if theirs else None),
          "<= %.1f MB" % (limit / 1e6), ours.peak_rss <= limit)
    return t


def thread_cpu(run, name):
    """CPU ms per second of the named thread in the middle of the long call, or None."""
    rates = [rate[2] for rate in run.steady if rate[1] == name] if run.steady else []
    return sum(rates) if rates else None


def thread_lines(run):
    lines = ["%s, mid-call, per thread:" % run.name]
    for tid, name, cpu, switches in run.steady:
        lines.append("  thread %s (%s): %.2f ms/s CPU, %.0f wake-ups/s" % (tid, name, cpu, switches))
    return "\n".join(lines)
