"""One measuring run per callee: idle cost, a series of calls, one long call."""

import os
import random
import subprocess
import time

import analysis
import callees
import media
import procstat
import prompts
import secure
from sipp import SippCalls

GAP_BETWEEN_CALLS_MS = 300
KEY_WAIT_S = 3.0


class Run:
    """What was measured of one callee."""

    def __init__(self, name):
        self.name = name
        self.answers_ms = []
        self.keys = []  # (kind, latency ms or None, why not)
        self.idle = None
        self.call_cost = None
        self.secure_call_cost = None  # over TLS with SRTP
        self.dtls_call_cost = None  # over UDP with DTLS-SRTP
        self.continuity = None
        self.peak_rss = 0
        self.prompt_bytes = 0
        self.pool_ok = None
        self.notes = []
        self.steady = []  # per thread in the middle of the long call


class Prompts:
    def __init__(self, folder, seconds, g711):
        self.welcome = os.path.join(folder, "welcome.wav")
        self.bye = os.path.join(folder, "end.wav")
        welcome = prompts.sweep(seconds, 300, 3400, seed=1)
        bye = prompts.sweep(0.5, 2500, 600, seed=2)
        self.bytes = prompts.write_wave(self.welcome, welcome) + prompts.write_wave(self.bye, bye)
        self.welcome_heard = g711.through_ulaw(welcome)
        self.bye_heard = g711.through_ulaw(bye)


def first_packet(endpoint, wanted, timeout, since=0):
    """The first packet from number `since` on for which wanted(packet) holds, or None."""
    position = [since]

    def ready(packets):
        for i in range(position[0], len(packets)):
            if wanted(packets[i]):
                return packets[i]
        position[0] = len(packets)
        return None

    return endpoint.wait(ready, timeout)


def press_and_time(run, endpoint, g711, ssrc, key, kind, heard):
    position = endpoint.count()
    sent = endpoint.press(key)
    if sent is None:
        run.keys.append((kind, None, "key not sent"))
        return False
    packet = first_packet(endpoint, lambda p: p.ssrc == ssrc and p.marker and p.arrived > sent,
                          KEY_WAIT_S, position)
    if packet is None:
        run.keys.append((kind, None, "no prompt started"))
        return False
    if g711.decode(packet.pt, packet.payload) != heard[: len(packet.payload)]:
        run.keys.append((kind, None, "the marked packet is not the prompt's start"))
        return False
    run.keys.append((kind, (packet.arrived - sent) / 1e6, ""))
    return True


def drive_keys(run, endpoint, g711, sounds, calls, rng):
    """Per call: '*' during the greeting (it starts again), then a vote (the goodbye)."""
    seen = set()
    votes = []
    for call in range(calls):
        start = first_packet(endpoint, lambda p: p.ssrc not in seen and p.marker, 20)
        if start is None:
            run.notes.append("call %d: no greeting arrived" % (call + 1))
            break
        seen.add(start.ssrc)
        time.sleep(rng.uniform(0.3, 1.3))
        if not press_and_time(run, endpoint, g711, start.ssrc, "*", "replay", sounds.welcome_heard):
            continue
        time.sleep(rng.uniform(0.3, 1.3))
        digit = str(call % 4)
        if press_and_time(run, endpoint, g711, start.ssrc, digit, "goodbye", sounds.bye_heard):
            votes.append((call + 1, digit))
    return votes


class Subject:
    """One callee with its run, its folder, its prompts and the caller's media socket."""

    def __init__(self, run, folder, sounds, callee):
        self.run = run
        self.folder = folder
        self.sounds = sounds
        self.callee = callee
        self.endpoint = media.MediaEndpoint()

    def close(self):
        self.endpoint.close()
        self.callee.stop()


class Floor:
    """The least a call of Quorvane's shape costs on this machine: call_floor makes the
    same wake-ups and packets with nothing between them (its source says which), sending to
    a harness socket like the callees' and hearing that socket's caller audio."""

    def __init__(self, executable, seconds):
        self.run = Run("floor")
        self.endpoint = media.MediaEndpoint()
        self.process = subprocess.Popen([executable, str(self.endpoint.port), str(seconds)],
                                        stdout=subprocess.PIPE, text=True)
        self.process.stdout.readline()  # "port N": bound and running
        self.pid = self.process.pid
        self.window = procstat.CpuWindow(self.pid, time.monotonic)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.endpoint.close()


def measure_idle(subjects, seconds):
    """Side by side, so that both see the same machine."""
    time.sleep(2)  # start-up settles
    windows = [procstat.CpuWindow(s.callee.pid, time.monotonic) for s in subjects]
    time.sleep(seconds)
    for subject, window in zip(subjects, windows):
        subject.run.idle = window.finish()


def long_calls(subjects, prompt_seconds, hold_seconds, g711, floor=None):
    """One call each, side by side: the prompt's continuity and the cost of a call-second.
    Each callee's window closes when its own call has ended; the floor's (when given) with
    the steady middle, while it still runs."""
    calls = []
    for s, hold in zip(subjects, hold_seconds):
        seen = {p.ssrc for p in s.endpoint.packets()}
        window = procstat.CpuWindow(s.callee.pid, time.monotonic)
        sipp = SippCalls(s.folder, s.callee.sip_port, s.endpoint.port, 1, hold * 1000, 0,
                         caller="20")
        calls.append((s, seen, window, sipp))
    deadline = time.monotonic() + max(hold_seconds) + 60
    # The steady middle of the calls, thread by thread, for where the time goes.
    steady_from, steady_to = time.monotonic() + 5, time.monotonic() + prompt_seconds - 5
    measured = [(s.run, s.callee.pid) for s in subjects]
    if floor:
        measured.append((floor.run, floor.pid))
    first, first_at = None, 0.0
    waiting = list(calls)
    while waiting:
        now = time.monotonic()
        if first is None and now >= steady_from:
            first = [procstat.thread_snapshot(pid) for _, pid in measured]
            first_at = now
        elif first is not None and steady_to > steady_from and now >= steady_to:
            for (run, pid), before in zip(measured, first):
                run.steady = procstat.thread_rates(before, procstat.thread_snapshot(pid),
                                                   now - first_at)
            if floor:
                floor.run.call_cost = floor.window.finish()
            steady_to = steady_from
        for call in list(waiting):
            s, _, window, sipp = call
            if sipp.process.poll() is not None or time.monotonic() > deadline:
                status = sipp.wait(5)
                s.run.call_cost = window.finish()
                if status != 0:
                    s.run.notes.append("long call: SIPp ended with %s\n%s"
                                       % (status, sipp.diagnostics()))
                waiting.remove(call)
        time.sleep(0.05)
    for s, seen, _, _ in calls:
        fresh = [p for p in s.endpoint.packets() if p.ssrc not in seen and p.pt == media.PT_PCMU]
        if not fresh:
            s.run.notes.append("long call: no audio arrived")
            continue
        stream = analysis.playback(analysis.stream_of(fresh, fresh[0].ssrc, media.PT_PCMU),
                                   len(s.sounds.welcome_heard))
        s.run.continuity = analysis.continuity(stream, s.sounds.welcome_heard, g711)


def start_quorvane(executable, work, args, g711):
    folder = os.path.join(work, "quorvane")
    os.makedirs(folder)
    sounds = Prompts(folder, args.prompt_seconds, g711)
    run = Run("Quorvane")
    run.prompt_bytes = sounds.bytes
    callee = callees.Quorvane(folder, executable, sounds.welcome, sounds.bye, timeout_seconds=1)
    return Subject(run, folder, sounds, callee)


def start_baresip(work, args, g711):
    folder = os.path.join(work, "baresip")
    os.makedirs(folder)
    sounds = Prompts(folder, args.prompt_seconds, g711)
    run = Run("baresip")
    run.prompt_bytes = os.path.getsize(sounds.welcome)
    return Subject(run, folder, sounds, callees.Baresip(folder, sounds.welcome))


def key_calls(q, calls, g711):
    """Quorvane's series: answer times, and two keys in each call."""
    run = q.run
    sipp = SippCalls(q.folder, q.callee.sip_port, q.endpoint.port, calls, 120000,
                     GAP_BETWEEN_CALLS_MS)
    votes = drive_keys(run, q.endpoint, g711, q.sounds, calls, random.Random(7))
    status = sipp.wait(calls * 10 + 60)
    run.answers_ms = sipp.answer_times_ms()
    if status != 0:
        run.notes.append("calls: SIPp ended with %s\n%s" % (status, sipp.diagnostics()))
    expected = b"".join(b"10%d,%s\r\n" % (n, d.encode()) for n, d in votes)
    run.pool_ok = q.callee.pool() == expected
    if not run.pool_ok:
        run.notes.append("the pool file differs from the votes sent:\n%r" % q.callee.pool()[:400])


def answer_calls(b, calls):
    """baresip's series: answer times; SIPp hangs up each call after a moment."""
    sipp = SippCalls(b.folder, b.callee.sip_port, b.endpoint.port, calls, 300,
                     GAP_BETWEEN_CALLS_MS)
    status = sipp.wait(calls * 10 + 60)
    b.run.answers_ms = sipp.answer_times_ms()
    if status != 0:
        b.run.notes.append("calls: SIPp ended with %s\n%s" % (status, sipp.diagnostics()))


def run_all(executable, work, args, g711):
    """Both callees run at once; the timed series run one after the other, the cost
    windows side by side. The runs of the callees, and the floor's (None without one)."""
    subjects = []
    floor = None
    try:
        subjects.append(start_quorvane(executable, work, args, g711))
        if not args.no_baresip:
            subjects.append(start_baresip(work, args, g711))
        print("idle for %d s ..." % args.idle_seconds, flush=True)
        measure_idle(subjects, args.idle_seconds)
        print("%d calls to Quorvane with two keys each ..." % args.calls, flush=True)
        key_calls(subjects[0], args.calls, g711)
        if len(subjects) > 1:
            print("%d calls to baresip ..." % args.calls, flush=True)
            answer_calls(subjects[1], args.calls)
        print("one %d s prompt from each, side by side ..." % args.prompt_seconds, flush=True)
        # Quorvane hangs up after the prompt and its no-response time; baresip when its
        # file ends, or SIPp does.
        if args.floor:
            floor = Floor(args.floor, args.prompt_seconds + 10)
        long_calls(subjects, args.prompt_seconds,
                   [args.prompt_seconds + 30, args.prompt_seconds + 2][: len(subjects)], g711,
                   floor)
        for s in subjects:
            s.run.peak_rss = procstat.peak_rss_bytes(s.callee.pid)
    finally:
        for s in subjects:
            s.close()
        if floor:
            floor.close()
    print("one %d s prompt from each over TLS with SRTP, side by side ..." % args.prompt_seconds,
          flush=True)
    costs, notes = secure.secure_calls(executable, work, args.prompt_seconds,
                                       not args.no_baresip)
    for s in subjects:
        s.run.secure_call_cost = costs.get(s.run.name)
    subjects[0].run.notes += notes
    print("one %d s prompt from each over UDP with DTLS-SRTP, side by side ..."
          % args.prompt_seconds, flush=True)
    costs, notes = secure.dtls_calls(executable, work, args.prompt_seconds, not args.no_baresip)
    for s in subjects:
        s.run.dtls_call_cost = costs.get(s.run.name)
    subjects[0].run.notes += notes
    return [s.run for s in subjects], floor.run if floor else None
