"""The benchmark's prompts: 8 kHz mono 16-bit WAVE files that both callees play without
conversion, so that what reaches the caller can be compared sample for sample. A sweep
with a little seeded noise: no 20 ms stretch of it resembles another."""

import math
import os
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


def write_farm_prompts(folder, greeting_seconds, bye_seconds):
    """welcome.wav and end.wav for a farm's folder, whole 20 ms packets long; their lengths
    in packets (greeting, goodbye)."""
    greeting_frames = int(greeting_seconds * RATE) // 160
    bye_frames = int(bye_seconds * RATE) // 160
    write_wave(os.path.join(folder, "welcome.wav"),
               sweep(greeting_frames * 160 / RATE, 300, 1200, 1))
    write_wave(os.path.join(folder, "end.wav"), sweep(bye_frames * 160 / RATE, 2500, 1500, 2))
    return greeting_frames, bye_frames
