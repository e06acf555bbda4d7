"""The caller's audio: Quorvane's prompts in, silence out as a phone sends it, and one key
pressed as an RFC 4733 telephone event."""
import random
import socket
import struct
import time

GREETING_GAP = 0.4      # s of quiet after audio that end a prompt
EVENT_PT = 101          # the telephone-event payload type of our offer (call.xml)
FRAME = 160             # samples in 20 ms at 8 kHz
PACKET_SECONDS = 0.02


def ulaw_to_linear(code):
    code = ~code & 0xFF
    magnitude = (((code & 0x0F) << 3) + 0x84) << ((code & 0x70) >> 4)
    return (0x84 - magnitude) if code & 0x80 else (magnitude - 0x84)


def alaw_to_linear(code):
    code ^= 0x55
    magnitude = (code & 0x0F) << 4
    exponent = (code & 0x70) >> 4
    magnitude = magnitude + 8 if exponent == 0 else (magnitude + 0x108) << (exponent - 1)
    return magnitude if code & 0x80 else -magnitude


DECODE = {0: [ulaw_to_linear(c) for c in range(256)], 8: [alaw_to_linear(c) for c in range(256)]}
SILENCE = {0: 0xFF, 8: 0xD5}


def parse_rtp(packet):
    """(payload type, marker, payload) of an RTP packet, or None."""
    if len(packet) < 12 or packet[0] >> 6 != 2:
        return None
    start = 12 + 4 * (packet[0] & 0x0F)
    if packet[0] & 0x10 and len(packet) >= start + 4:
        start += 4 + 4 * struct.unpack_from("!H", packet, start + 2)[0]
    end = len(packet) - (packet[-1] if packet[0] & 0x20 else 0)
    if start > end:
        return None
    return packet[1] & 0x7F, bool(packet[1] & 0x80), packet[start:end]


class Talkspurt:
    def __init__(self, payload_type, source):
        self.payload_type, self.source = payload_type, source
        self.packets, self.loud, self.last = 0, 0, time.monotonic()

    def add(self, payload):
        self.packets += 1
        self.last = time.monotonic()
        table = DECODE.get(self.payload_type)
        if table and payload:
            level = sum(abs(table[c]) for c in payload) / len(payload)
            self.loud += level > 100

    def seconds(self):
        return self.packets * PACKET_SECONDS


class Phone:
    """Our side of the call's audio: silence out, Quorvane's prompts in, one key press."""

    def __init__(self, local_ip):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((local_ip, 0))
        self.ip = local_ip
        self.port = self.socket.getsockname()[1]
        self.ssrc = random.getrandbits(32)
        self.sequence = random.getrandbits(16)
        self.timestamp = random.getrandbits(32)
        self.peer = None
        self.audio_pt = None
        self.spurts = []
        self.event = None  # (key code, packets sent) while the key is pressed
        self.key_pressed_at = None

    def receive(self):
        packet, source = self.socket.recvfrom(2048)
        rtp = parse_rtp(packet)
        if rtp is None or rtp[0] not in DECODE:
            return
        payload_type, marker, payload = rtp
        self.peer, self.audio_pt = source, payload_type
        # Between prompts Quorvane keeps the stream going with silence; that is no prompt.
        if payload.count(SILENCE[payload_type]) == len(payload):
            return
        quiet = not self.spurts or time.monotonic() - self.spurts[-1].last > GREETING_GAP
        if marker or quiet:
            self.spurts.append(Talkspurt(payload_type, source))
        self.spurts[-1].add(payload)

    def in_prompt(self):
        return bool(self.spurts) and time.monotonic() - self.spurts[-1].last <= GREETING_GAP

    def press(self, key):
        self.event = ("0123456789*#ABCD".index(key), 0)
        self.key_pressed_at = time.monotonic()

    def tick(self):
        """One 20 ms packet to Quorvane: silence, or the key's telephone event."""
        if self.peer is None:
            return
        if self.event is None:
            self.send(self.audio_pt, False, bytes([SILENCE[self.audio_pt]]) * FRAME)
            self.timestamp += FRAME
            return
        code, sent = self.event
        steps = 10  # 200 ms of tone, then the end packet three times
        end = sent >= steps
        duration = FRAME * min(sent + 1, steps)
        payload = struct.pack("!BBH", code, (0x80 if end else 0) | 10, duration)
        self.send(EVENT_PT, sent == 0, payload)  # every packet keeps the event's timestamp
        self.event = (code, sent + 1)
        if sent + 1 >= steps + 3:
            self.event = None
            self.timestamp += FRAME * (steps + 3)

    def send(self, payload_type, marker, payload):
        header = struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | payload_type,
                             self.sequence & 0xFFFF, self.timestamp & 0xFFFFFFFF, self.ssrc)
        self.sequence += 1
        try:
            self.socket.sendto(header + payload, self.peer)
        except OSError:
            pass
