"""Figures from what the caller received."""

BLOCK_BYTES = 55120
BLOCK_FRAMES = BLOCK_BYTES // 2  # 16-bit mono
FRAMES = 160
LATE_NS = 5_000_000
GAP_LIMIT_MS = 25.0  # one period and the lateness allowed


def percentile(values, p):
    """Linear interpolation between the closest ranks."""
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    rank = (len(ordered) - 1) * p / 100
    low = int(rank)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (rank - low)


def stream_of(packets, ssrc, pt):
    """The audio packets of one stream, in sequence order (arrival order on loopback)."""
    return [p for p in packets if p.ssrc == ssrc and p.pt == pt]


def playback(stream, frames):
    """The packets of one playback of `frames` samples: from the first marked packet (the
    first packet, for a callee that marks none) to the one carrying the last sample. Before
    and after it a call sends silence, which is not the prompt."""
    start = next((k for k, p in enumerate(stream) if p.marker), 0)
    end = start
    while end < len(stream) and (stream[end].ts - stream[start].ts) & 0xFFFFFFFF < frames:
        end += 1
    return stream[start:end]


def locate(decoded_first, expected):
    """Where the first packet's samples start in `expected`, or None."""
    n = len(decoded_first)
    for offset in range(len(expected) - n + 1):
        if expected[offset] == decoded_first[0] and expected[offset : offset + n] == decoded_first:
            return offset
    return None


def continuity(stream, expected, g711):
    """Timing and content of one playback of `expected` (the prompt's samples as they come
    out of the G.711 the stream uses), from the stream's first packet on."""
    result = {"packets": len(stream)}
    if len(stream) < 2:
        result["error"] = "fewer than two packets"
        return result
    arrivals = [p.arrived for p in stream]
    gaps = [(b - a) / 1e6 for a, b in zip(arrivals, arrivals[1:])]
    result["max_gap_ms"] = max(gaps)
    result["gaps"] = sum(1 for g in gaps if g > GAP_LIMIT_MS)

    ts0 = stream[0].ts
    offsets = [(p.ts - ts0) & 0xFFFFFFFF for p in stream]
    nominal = [arrivals[0] + o * 1_000_000_000 // 8000 for o in offsets]
    behind = [a - n for a, n in zip(arrivals, nominal)]
    base = min(behind)
    result["late"] = sum(1 for b in behind if b - base > LATE_NS)
    # Where the late ones fall: packet number, how late, and frames into their block.
    result["late_packets"] = [(k, (b - base) / 1e6, (offsets[k] % BLOCK_FRAMES))
                              for k, b in enumerate(behind) if b - base > LATE_NS]
    result["max_late_ms"] = (max(behind) - base) / 1e6

    seq_breaks = sum(1 for a, b in zip(stream, stream[1:]) if (b.seq - a.seq) & 0xFFFF != 1)
    ts_breaks = sum(1 for a, b in zip(offsets, offsets[1:]) if b - a != FRAMES)
    result["seq_breaks"] = seq_breaks
    result["ts_breaks"] = ts_breaks
    result["markers_after_first"] = sum(1 for p in stream[1:] if p.marker)

    # Each packet's samples go where its timestamp says; compare with the prompt there.
    first = g711.decode(stream[0].pt, stream[0].payload)
    start = locate(first, expected)
    result["starts_at_sample"] = start
    if start is None:
        result["error"] = "the first packet is not part of the prompt"
        return result
    received = [None] * len(expected)
    for packet, offset in zip(stream, offsets):
        for i, sample in enumerate(g711.decode(packet.pt, packet.payload)):
            at = start + offset + i
            if at < len(expected):
                received[at] = sample
    covered = range(start, len(expected))
    wrong = [i for i in covered if received[i] != expected[i]]
    result["samples"] = len(covered)
    result["wrong_samples"] = len(wrong)
    result["first_wrong"] = wrong[0] if wrong else None

    boundaries = range(BLOCK_FRAMES, len(expected), BLOCK_FRAMES)
    bad = []
    for b in boundaries:
        window = range(max(start, b - 2 * FRAMES), min(len(expected), b + 2 * FRAMES))
        if any(received[i] != expected[i] for i in window):
            bad.append(b)
    # The packets carrying a boundary's sides must follow each other in time and timestamp.
    for b in boundaries:
        before = [k for k, o in enumerate(offsets) if start + o <= b - 1 < start + o + FRAMES]
        if before and before[0] + 1 < len(stream):
            k = before[0]
            if offsets[k + 1] - offsets[k] != FRAMES or (arrivals[k + 1] - arrivals[k]) / 1e6 > GAP_LIMIT_MS:
                if b not in bad:
                    bad.append(b)
    result["boundaries"] = len(boundaries)
    result["bad_boundaries"] = sorted(bad)
    return result
