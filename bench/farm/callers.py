"""The callers' media end for a burst: `farm_callers` (FarmCallers.cpp) holds one UDP socket
per call on one epoll loop, sends each caller's audio and key, and stamps what arrives with
the kernel's receive time; when the burst is over it hands over what every call heard.

A connected line sends silence (or comfort noise) whenever no prompt plays, so a prompt is
not where packets start or stop: it starts with a marked packet, and the silence around
it is no prompt."""

import os
import struct
import subprocess

CALL_HEADER = struct.Struct("<IqI")  # strays, key sent (ns, 0 for none), packets
PACKET = struct.Struct("<qHIBBB")  # arrived ns, seq, ts, marker, payload type, silent


class Call:
    __slots__ = ("caller", "key", "port", "replays", "packets", "strays", "key_sent")

    def __init__(self, caller, key, port, replays):
        self.caller = caller
        self.key = key
        self.port = port
        self.replays = replays  # greetings heard again ('*') before the vote
        self.packets = []  # (arrived ns, seq, ts, marker, pt, silent)
        self.strays = 0  # packets from a second line that answered the same INVITE
        self.key_sent = None


class Callers:
    """`count` calls on `address`; call i presses key i % (options + 1) after hearing
    `greeting_frames` packets of its greeting, once it has asked for it again its own
    number of times (0 to `replays`)."""

    def __init__(self, executable, record, count, address, greeting_frames, options, replays,
                 caller_base):
        self.calls = []
        self._record = record
        self.process = subprocess.Popen(
            [executable, address, str(count), str(greeting_frames), str(options), str(replays),
             record],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        opened = []  # (port, replays) of each call: "port N replays R"
        for line in self.process.stdout:
            if line.strip() == "ready":
                break
            words = line.split()
            opened.append((int(words[1]), int(words[3])))
        if len(opened) != count:
            self._end()
            raise RuntimeError("farm_callers opened %d of %d sockets" % (len(opened), count))
        self.calls = [Call(str(caller_base + i), i % (options + 1), port, again)
                      for i, (port, again) in enumerate(opened)]

    def pid(self):
        return self.process.pid

    def _end(self):
        """Ends the harness: the end of its standard input, or a kill when it hangs."""
        try:
            self.process.stdin.close()
        except OSError:
            pass  # it ended before it read its input's end
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        return self.process.returncode

    def stop(self):
        """Ends the harness and reads what each call heard."""
        if self._end() != 0:
            raise RuntimeError("farm_callers ended with exit %d" % self.process.returncode)
        with open(self._record, "rb") as f:
            record = f.read()
        offset = 0
        for call in self.calls:
            call.strays, key_sent, count = CALL_HEADER.unpack_from(record, offset)
            offset += CALL_HEADER.size
            end = offset + count * PACKET.size
            call.key_sent = key_sent or None
            call.packets = [(a, s, t, bool(m), pt, bool(q))
                            for a, s, t, m, pt, q in PACKET.iter_unpack(record[offset:end])]
            offset = end

    def abandon(self):
        """Ends the harness on a failed run, without reading it."""
        self._end()
