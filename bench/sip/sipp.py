"""SIPp (Debian's sip-tester) as the calling side's signalling: calls one after another,
each timing INVITE sent to 200 OK received (SIPp's response-time measurement, written per
call with -trace_rtt). The SDP names the benchmark's own media socket."""

import glob
import os
import random
import socket
import subprocess

SCENARIO = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="bench">
  <send retrans="500" start_rtd="answer"><![CDATA[
      INVITE sip:poll@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
      From: "Caller" <sip:[caller][call_number]@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:poll@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:[caller][call_number]@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=- 1 1 IN IP4 127.0.0.1
      s=-
      c=IN IP4 127.0.0.1
      t=0 0
      m=audio [rtp_port] RTP/AVP 0 101
      a=rtpmap:0 PCMU/8000
      a=rtpmap:101 telephone-event/8000
      a=fmtp:101 0-15
      a=ptime:20
    ]]></send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="200" rtd="answer" rrs="true"/>
  <send><![CDATA[
      ACK [next_url] SIP/2.0
      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
      From: "Caller" <sip:[caller][call_number]@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      [routes]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0
    ]]></send>
  <recv request="BYE" timeout="HOLD_MS" ontimeout="1"/>
  <send><![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0
    ]]></send>
  <nop next="2"/>
  <label id="1"/>
  <send retrans="500"><![CDATA[
      BYE [next_url] SIP/2.0
      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
      From: "Caller" <sip:[caller][call_number]@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      [routes]
      CSeq: 2 BYE
      Max-Forwards: 70
      Content-Length: 0
    ]]></send>
  <recv response="200"/>
  <label id="2"/>
  <pause milliseconds="GAP_MS"/>
</scenario>
"""


def port_is_free(port, tcp=False):
    kinds = (socket.SOCK_DGRAM, socket.SOCK_STREAM) if tcp else (socket.SOCK_DGRAM,)
    for kind in kinds:
        with socket.socket(socket.AF_INET, kind) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                return False
    return True


def free_port(tcp=False):
    """A UDP port that is free (and over TCP too, when `tcp`)."""
    for _ in range(1000):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if not tcp or port_is_free(port, tcp):
            return port
    raise RuntimeError("no free port")


def free_port_run(count, tcp=False):
    """An even port whose next count - 1 ports are free too."""
    for _ in range(1000):
        port = random.randrange(20000, 60000 - count) & ~1
        if all(port_is_free(port + i, tcp) for i in range(count)):
            return port
    raise RuntimeError("no run of %d free ports" % count)


class SippCalls:
    """`calls` calls to 127.0.0.1:target, one at a time. A call lasts until the callee says
    BYE or `hold_ms` has passed (then SIPp says BYE); `gap_ms` lies between calls."""

    def __init__(self, folder, target, media_port, calls, hold_ms, gap_ms, caller="10"):
        self.folder = folder
        path = os.path.join(folder, "bench.xml")
        with open(path, "w") as f:
            f.write(SCENARIO.replace("HOLD_MS", str(hold_ms)).replace("GAP_MS", str(gap_ms)))
        for old in glob.glob(os.path.join(folder, "bench_*_rtt.csv")):
            os.remove(old)
        argv = ["sipp", "127.0.0.1:%d" % target, "-sf", path, "-m", str(calls), "-l", "1",
                "-r", "50", "-i", "127.0.0.1", "-p", str(free_port()), "-mi", "127.0.0.1",
                "-mp", str(free_port_run(4)), "-nostdin", "-timeout", "%ds" % (calls * 130),
                "-timeout_error", "-trace_rtt", "-rtt_freq", "1", "-trace_err",
                "-key", "rtp_port", str(media_port), "-key", "caller", caller]
        self.log = open(os.path.join(folder, "sipp.out"), "w")
        self.process = subprocess.Popen(argv, cwd=folder, stdout=self.log,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def wait(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.terminate()
            return self.process.wait(10)
        finally:
            self.log.close()

    def answer_times_ms(self):
        """Per call: INVITE sent to 200 OK received, in milliseconds."""
        times = []
        for path in glob.glob(os.path.join(self.folder, "bench_*_rtt.csv")):
            with open(path) as f:
                for line in f:
                    fields = line.strip().split(";")
                    if len(fields) >= 3 and fields[2] == "answer":
                        times.append(float(fields[1]))
        return times

    def diagnostics(self):
        text = []
        for name in ["sipp.out"] + [os.path.basename(p) for p in
                                    glob.glob(os.path.join(self.folder, "bench_*_errors.log"))]:
            try:
                with open(os.path.join(self.folder, name), errors="replace") as f:
                    text.append(name + ":\n" + f.read()[-3000:])
            except OSError:
                pass
        return "\n".join(text)
