"""SIPp as the burst's signalling: callers arrive at a fixed rate for a fixed time, each
from its own row of an injection file (caller ID, the media port of its Call). Each call
logs how it ended: answered and hung up by the line, busy, or never hung up."""

import glob
import os
import re
import subprocess

SCENARIO = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="farm burst">
  <send retrans="500" start_rtd="answer"><![CDATA[
      INVITE sip:poll@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
      From: <sip:[field0]@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:poll@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:[field0]@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=- 1 1 IN IP4 [local_ip]
      s=-
      c=IN IP4 [local_ip]
      t=0 0
      m=audio [field1] RTP/AVP 0 101
      a=rtpmap:0 PCMU/8000
      a=rtpmap:101 telephone-event/8000
      a=fmtp:101 0-15
      a=ptime:20
    ]]></send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="486" optional="true" next="busy"/>
  <recv response="503" optional="true" next="busy"/>
  <recv response="200" rtd="answer" rrs="true"/>
  <send><![CDATA[
      ACK [next_url] SIP/2.0
      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
      From: <sip:[field0]@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      [routes]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0
    ]]></send>
  <recv request="BYE" timeout="HOLD_MS" ontimeout="nobye"/>
  <send><![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0
    ]]></send>
  <nop><action><log message="done [field0]"/></action></nop>
  <nop next="end"/>
  <label id="busy"/>
  <send><![CDATA[
      ACK sip:poll@[remote_ip]:[remote_port] SIP/2.0
      [last_Via:]
      From: <sip:[field0]@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0
    ]]></send>
  <nop><action><log message="busy [field0]"/></action></nop>
  <nop next="end"/>
  <label id="nobye"/>
  <nop><action><log message="nobye [field0]"/></action></nop>
  <label id="end"/>
</scenario>
"""


class Burst:
    def __init__(self, folder, name, target, local_ip, calls, rate, hold_ms, sip_port):
        self.folder = folder
        self.name = name
        scenario = os.path.join(folder, name + ".xml")
        with open(scenario, "w") as f:
            f.write(SCENARIO.replace("HOLD_MS", str(hold_ms)))
        rows = os.path.join(folder, name + ".csv")
        with open(rows, "w") as f:
            f.write("SEQUENTIAL\n" + "".join("%s;%d\n" % (c.caller, c.port) for c in calls))
        argv = ["sipp", target, "-sf", scenario, "-inf", rows, "-m", str(len(calls)),
                "-r", "%.3f" % rate, "-rp", "1000", "-l", "100000", "-i", local_ip,
                "-p", str(sip_port), "-mi", local_ip, "-nostdin", "-trace_rtt", "-rtt_freq", "1",
                "-trace_logs", "-timeout", "%ds" % (len(calls) / rate + hold_ms / 1000 + 60)]
        self.log = open(os.path.join(folder, name + ".out"), "w")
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

    def outcomes(self):
        """{caller: "done" | "busy" | "nobye"}"""
        found = {}
        for path in glob.glob(os.path.join(self.folder, self.name + "_*_logs.log")):
            with open(path, errors="replace") as f:
                for kind, caller in re.findall(r"\b(done|busy|nobye) (\d+)", f.read()):
                    found[caller] = kind
        return found

    def answer_ms(self):
        times = []
        for path in glob.glob(os.path.join(self.folder, self.name + "_*_rtt.csv")):
            with open(path) as f:
                for line in f:
                    fields = line.strip().split(";")
                    if len(fields) >= 3 and fields[2] == "answer":
                        times.append(float(fields[1]))
        return times
