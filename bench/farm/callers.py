"""The callers' media end for a burst: one UDP socket per call, all served by one epoll loop.

Each socket keeps what arrives with the kernel's receive time (SO_TIMESTAMPNS) and, like a
phone, sends the caller's audio (PCMU silence every 20 ms) from the first packet heard
until the line falls silent. Once a call has heard its whole greeting, the caller presses
its key: RFC 4733 events in place of the audio, 20 ms apart, the end packet three times.

A connected line sends silence (or comfort noise) whenever no prompt plays, so a prompt is
not where packets start or stop: it starts with a marked packet, and the silence around
it is no prompt."""

import heapq
import os
import random
import resource
import select
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sip"))
from media import (EVENT_PACKETS, FRAMES, PT_EVENT, SO_TIMESTAMPNS, Packet,  # noqa: E402
                   arrival_ns)

PT_PCMU = 0
AUDIO = -1  # a timer's index for the caller's next audio packet
SILENCE = b"\xff" * FRAMES
PT_CN = 13
SILENT_BYTE = {0: 0xFF, 8: 0xD5}  # G.711 silence: PCMU, PCMA


def silent(pt, payload):
    """Comfort noise, or a G.711 packet of nothing but silence."""
    if pt == PT_CN:
        return True
    byte = SILENT_BYTE.get(pt)
    return byte is not None and len(payload) > 0 and payload.count(byte) == len(payload)


class Call:
    __slots__ = ("caller", "key", "sock", "port", "packets", "peer", "strays",
                 "greeting_heard", "key_sent", "seq", "ts", "ssrc", "event_ts", "in_event",
                 "last_heard")

    def __init__(self, caller, key, address):
        self.caller = caller
        self.key = key
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.setblocking(False)
        self.sock.bind((address, 0))
        self.port = self.sock.getsockname()[1]
        self.packets = []  # (arrived ns, seq, ts, marker, pt, silent)
        self.peer = None
        self.strays = 0  # packets from a second line that answered the same INVITE
        self.greeting_heard = 0
        self.key_sent = None
        self.seq = random.getrandbits(16)
        self.ts = random.getrandbits(32)
        self.ssrc = random.getrandbits(32)
        self.event_ts = 0
        self.in_event = False
        self.last_heard = 0

    def rtp(self, marker, pt, ts, payload):
        header = struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | pt, self.seq, ts,
                             self.ssrc)
        self.seq = (self.seq + 1) & 0xFFFF
        return header + payload

    def event_packet(self, index):
        end = index >= EVENT_PACKETS
        if index == 0:
            self.event_ts = self.ts
        body = struct.pack("!BBH", self.key, (0x80 if end else 0) | 10,
                           (min(index, EVENT_PACKETS) + 1) * FRAMES)
        return self.rtp(index == 0, PT_EVENT, self.event_ts, body)


class Callers:
    """`count` calls on `address`; call i presses key i % (options + 1) after hearing
    `greeting_frames` packets of its greeting."""

    def __init__(self, count, address, greeting_frames, options, caller_base):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < count + 256:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 1024), hard))
        self.calls = [Call(str(caller_base + i), i % (options + 1), address)
                      for i in range(count)]
        self.greeting_frames = greeting_frames
        self._by_fd = {call.sock.fileno(): call for call in self.calls}
        self._poll = select.epoll()
        for fd in self._by_fd:
            self._poll.register(fd, select.EPOLLIN)
        self._timers = []  # (due ns, order, call, event packet index or AUDIO)
        self._order = 0
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def stop(self):
        self._stop = True
        self._thread.join()
        self._poll.close()
        for call in self.calls:
            call.sock.close()

    def _run(self):
        while not self._stop:
            now = time.time_ns()
            while self._timers and self._timers[0][0] <= now:
                due, _, call, index = heapq.heappop(self._timers)
                if index == AUDIO:
                    self._audio(call, due)
                    continue
                call.in_event = index < EVENT_PACKETS
                packet = call.event_packet(index)
                for _ in range(3 if index >= EVENT_PACKETS else 1):
                    try:
                        call.sock.sendto(packet, call.peer)
                    except OSError:
                        pass
                if index == 0:
                    call.key_sent = now
                if index < EVENT_PACKETS:
                    self._schedule(call, index + 1, now + 20_000_000)
            wait = 0.05
            if self._timers:
                wait = max(0.0, min(wait, (self._timers[0][0] - time.time_ns()) / 1e9))
            for fd, _ in self._poll.poll(wait):
                self._receive(self._by_fd[fd])

    def _audio(self, call, due):
        if time.time_ns() - call.last_heard > 1_000_000_000:
            return  # the call is over
        if not call.in_event:
            try:
                call.sock.sendto(call.rtp(False, PT_PCMU, call.ts, SILENCE), call.peer)
            except OSError:
                pass
        call.ts = (call.ts + FRAMES) & 0xFFFFFFFF
        self._schedule(call, AUDIO, due + 20_000_000)

    def _schedule(self, call, index, due):
        self._order += 1
        heapq.heappush(self._timers, (due, self._order, call, index))

    def _receive(self, call):
        while True:
            try:
                data, ancillary, _, source = call.sock.recvmsg(2048, socket.CMSG_SPACE(16))
            except (BlockingIOError, OSError):
                return
            arrived = arrival_ns(ancillary)
            if len(data) < 12 or data[0] >> 6 != 2:
                continue
            # Like a phone, the caller keeps to the first line that answered.
            if call.peer is None:
                call.peer = source
                self._schedule(call, AUDIO, arrived + 20_000_000)
            elif source != call.peer:
                call.strays += 1
                continue
            call.last_heard = arrived
            packet = Packet(arrived, source, data)
            quiet = silent(packet.pt, packet.payload)
            call.packets.append((arrived, packet.seq, packet.ts, packet.marker, packet.pt, quiet))
            if packet.pt == PT_PCMU and call.key_sent is None and call.greeting_heard >= 0:
                if call.greeting_heard == 0 and quiet and not packet.marker:
                    continue  # the line's silence before the greeting begins
                if packet.marker and call.greeting_heard > 0:
                    call.greeting_heard = -1  # a second prompt before the key: never press
                    continue
                call.greeting_heard += 1
                if call.greeting_heard == self.greeting_frames:
                    call.greeting_heard = -1
                    self._schedule(call, 0, arrived + 100_000_000)
