"""The benchmark's prompts: 8 kHz mono 16-bit WAVE files that both callees play without
conversion, so that what reaches the caller can be compared sample for sample. A sweep
with a little seeded noise: no 20 ms stretch of it resembles another."""

import math
import random
import struct

RATE = 8000


def sweep(seconds, from_hz, to_hz, seed):
    noise = random.Random(seed)
    frames = int(seconds * RATE)
    samples = []
    phase = 0.0
    for i in range(frames):
        hz = from_hz + (to_hz - from_hz) * i / frames
        phase += 2 * math.pi * hz / RATE
        value = 12000 * math.sin(phase) + noise.uniform(-600, 600)
        samples.append(int(round(value)))
    return samples


def write_wave(path, samples):
    data = struct.pack("<%dh" % len(samples), *samples)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)
    return len(header) + len(data)
