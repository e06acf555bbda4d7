"""The caller's media end: one loopback UDP socket that the caller's SDP names.

It keeps every RTP packet it receives with the kernel's arrival time, sends the caller's
audio (PCMU silence every 20 ms, as a phone does, so the callee's no-audio watch stays
quiet) and, on request, a key as RFC 4733 telephone events in the stream's own sequence
and timestamp space. Times are CLOCK_REALTIME nanoseconds on both sides, so a send time
and a kernel arrival stamp compare directly.
"""

import ctypes
import random
import socket
import struct
import threading
import time

SO_TIMESTAMPNS = 35


def arrival_ns(ancillary):
    """The kernel's receive time of a datagram from its SO_TIMESTAMPNS record, else now."""
    for level, kind, value in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
            sec, nsec = struct.unpack("qq", value[:16])
            return sec * 1_000_000_000 + nsec
    return time.time_ns()


PT_PCMU = 0
PT_EVENT = 101
PERIOD_NS = 20_000_000
FRAMES = 160
EVENT_PACKETS = 7  # 140 ms of event, then the end packet three times, as SIPp's pcaps do
KEY_EVENTS = {**{str(d): d for d in range(10)}, "*": 10, "#": 11}


class Packet:
    __slots__ = ("arrived", "source", "marker", "pt", "seq", "ts", "ssrc", "payload")

    def __init__(self, arrived, source, data):
        self.arrived = arrived
        self.source = source
        self.marker = bool(data[1] & 0x80)
        self.pt = data[1] & 0x7F
        self.seq, self.ts, self.ssrc = struct.unpack("!HII", data[2:12])
        count = data[0] & 0x0F
        start = 12 + 4 * count
        if data[0] & 0x10 and len(data) >= start + 4:  # header extension
            words = struct.unpack("!H", data[start + 2 : start + 4])[0]
            start += 4 + 4 * words
        end = len(data)
        if data[0] & 0x20 and end > start:  # padding
            end -= data[-1]
        self.payload = data[start:end]


class MediaEndpoint:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self._lock = threading.Condition()
        self._packets = []
        self._peer = None
        self._keys = []  # (due_ns, event) waiting to be sent
        self._sent_keys = []  # (sent_ns, key)
        self._stop = False
        self._ssrc = random.getrandbits(32)
        self._seq = random.getrandbits(16)
        self._ts = random.getrandbits(32)
        self._threads = [threading.Thread(target=f, daemon=True) for f in (self._receive, self._send)]
        for thread in self._threads:
            thread.start()

    def close(self):
        with self._lock:
            self._stop = True
            self._lock.notify_all()
        for thread in self._threads:
            thread.join()
        self.sock.close()

    def packets(self):
        with self._lock:
            return list(self._packets)

    def count(self):
        with self._lock:
            return len(self._packets)

    def wait(self, ready, timeout):
        """Waits until ready(packets) holds; its last value."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                result = ready(self._packets)
                left = deadline - time.monotonic()
                if result or left <= 0:
                    return result
                self._lock.wait(min(left, 0.05))

    def press(self, key):
        """Sends `key` now as telephone events; the realtime ns of its first packet."""
        event = KEY_EVENTS[key]
        done = threading.Event()
        holder = {}
        with self._lock:
            self._keys.append((event, done, holder))
            self._lock.notify_all()
        done.wait(2)
        return holder.get("sent")

    def _receive(self):
        while True:
            with self._lock:
                if self._stop:
                    return
            try:
                data, ancillary, _, source = self.sock.recvmsg(2048, socket.CMSG_SPACE(16))
            except socket.timeout:
                continue
            except OSError:
                return
            arrived = arrival_ns(ancillary)
            if len(data) < 12 or data[0] >> 6 != 2:
                continue
            packet = Packet(arrived, source, data)
            with self._lock:
                self._packets.append(packet)
                self._peer = source
                self._lock.notify_all()

    def _rtp(self, marker, pt, ts, payload):
        header = struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | pt, self._seq, ts, self._ssrc)
        self._seq = (self._seq + 1) & 0xFFFF
        return header + payload

    def _send(self):
        silence = b"\xff" * FRAMES
        next_tick = time.time_ns()
        event = None  # [code, timestamp, packets sent, done, holder]
        while True:
            with self._lock:
                # Wait for the tick, or for a key, which goes out at once.
                while not self._stop and (event is not None or not self._keys):
                    left = next_tick - time.time_ns() - 2_000_000
                    if left <= 0:
                        break
                    self._lock.wait(left / 1e9)
                if self._stop:
                    return
                if event is None and self._keys:
                    code, done, holder = self._keys.pop(0)
                    event = [code, self._ts, 0, done, holder]
                    next_tick = time.time_ns()
                peer = self._peer
            now = time.time_ns()
            if now < next_tick:
                time.sleep((next_tick - now) / 1e9)
            if peer is None and event is not None:
                event[3].set()  # nowhere to send it yet: the key is not sent
                event = None
            elif peer is not None and event is None:
                self._send_to(peer, self._rtp(False, PT_PCMU, self._ts, silence))
            elif peer is not None:
                event = self._send_event(peer, event)
            self._ts = (self._ts + FRAMES) & 0xFFFFFFFF
            next_tick += PERIOD_NS
            if time.time_ns() - next_tick > 5 * PERIOD_NS:  # overslept: go on from now
                next_tick = time.time_ns() + PERIOD_NS

    def _send_to(self, peer, packet):
        try:
            self.sock.sendto(packet, peer)
        except OSError:
            pass

    def _send_event(self, peer, event):
        """One packet of a key in progress; None once its end has gone."""
        code, start_ts, sent, done, holder = event
        end = sent >= EVENT_PACKETS
        duration = (sent + 1) * FRAMES
        body = struct.pack("!BBH", code, (0x80 if end else 0) | 10, duration)
        stamp = time.time_ns()
        self._send_to(peer, self._rtp(sent == 0, PT_EVENT, start_ts, body))
        if sent == 0:
            holder["sent"] = stamp
            done.set()
        if not end:
            event[2] += 1
            return event
        for _ in range(2):  # the end packet goes three times
            self._send_to(peer, self._rtp(False, PT_EVENT, start_ts, body))
        return None


class G711:
    """The G.711 tables of librem, the library both callees encode with, so that what a
    callee should have sent is computed bit for bit as it computes it."""

    def __init__(self):
        lib = ctypes.CDLL("librem.so.0")
        self.l2u = bytes((ctypes.c_uint8 * 4096).in_dll(lib, "g711_l2u"))
        self.l2a = bytes((ctypes.c_uint8 * 2048).in_dll(lib, "g711_l2A"))
        self.u2l = list((ctypes.c_int16 * 256).in_dll(lib, "g711_u2l"))
        self.a2l = list((ctypes.c_int16 * 256).in_dll(lib, "g711_A2l"))

    def ulaw(self, sample):
        # As rem_g711.h's g711_pcm2ulaw, including its 16-bit negation of -32768.
        mask = 0x7F if sample < 0 else 0xFF
        if sample < 0:
            sample = -sample
            if sample == 32768:
                sample = -32768
        if sample < 4:
            return 0xFF & mask
        return self.l2u[(sample - 4) >> 3] & mask

    def decode(self, pt, payload):
        table = self.u2l if pt == 0 else self.a2l
        return [table[code] for code in payload]

    def through_ulaw(self, samples):
        """The samples as a PCMU sender and receiver see them."""
        return [self.u2l[self.ulaw(s)] for s in samples]
