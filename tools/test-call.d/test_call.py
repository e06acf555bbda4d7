#!/usr/bin/python3
"""Places one real SIP call to Quorvane and tells what happened.

SIPp does the signalling (call.xml beside this file); phone.py is the caller's audio. Once
the call ends, the pool file tells whether the vote was recorded.
"""
import argparse
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from phone import PACKET_SECONDS, Phone
from quorvane_files import Poll, default_settings_file, fail, line_address, line_keys

HERE = os.path.dirname(os.path.abspath(__file__))
ANSWER_WAIT = 30        # s from the INVITE to the answer


def parse_uri(uri):
    match = re.fullmatch(r"sip:(?:([^@;]+)@)?([^:;>]+)(?::(\d+))?(;.*)?", uri)
    if not match:
        fail("--to is not a SIP URI such as sip:poll@127.0.0.1:5060: %r" % uri)
    return match.group(2), int(match.group(3) or 5060)


def local_address_for(ip, port):
    """The address of ours that reaches ip:port (connecting a UDP socket sends nothing)."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.connect((ip, port))
        return probe.getsockname()[0]
    finally:
        probe.close()


def free_udp_port(ip):
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind((ip, 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


# SIPp binds its media port and the one two above it, found free a moment before; another
# program may take one meanwhile. SIPp then ends at once, before it sends anything, so the
# call is simply started again on other ports.
SIPP_BIND_ATTEMPTS = 5


def start_sipp(command, work):
    for attempt in range(SIPP_BIND_ATTEMPTS):
        local_ip = command[command.index("-mi") + 1]
        command[command.index("-mp") + 1] = str(free_udp_port(local_ip))
        with open(os.path.join(work, "sipp.out"), "wb") as out:
            sipp = subprocess.Popen(command, cwd=work, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT)
        try:
            sipp.wait(0.3)
        except subprocess.TimeoutExpired:
            return sipp
        with open(os.path.join(work, "sipp.out"), "rb") as out:
            if b"Unable to bind" not in out.read() or attempt + 1 == SIPP_BIND_ATTEMPTS:
                return sipp
    return sipp


def sip_messages(log_path):
    """(direction, first line) of every SIP message SIPp logged."""
    try:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            text = log.read()
    except OSError:
        return []
    found = []
    for block in re.split(r"\n-{10,}[^\n]*\n", "\n" + text):
        head = re.match(r"\s*UDP message (sent|received)[^\n]*\n\s*\n?([^\n]+)", block)
        if head:
            found.append((head.group(1), head.group(2).strip()))
    return found


def answer_sdp_has_events(log_path):
    try:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            text = log.read()
    except OSError:
        return None
    answer = text.split("SIP/2.0 200 OK", 1)
    if len(answer) < 2 or "m=audio" not in answer[1].split("-" * 10, 1)[0]:
        return None
    return "telephone-event" in answer[1].split("-" * 10, 1)[0]


def place_call(args, poll, target_ip, target_port, work):
    local_ip = local_address_for(target_ip, target_port)
    phone = Phone(local_ip)
    greeting = poll.greeting if poll.greeting is not None else 60
    goodbye = poll.goodbye if poll.goodbye is not None else 60
    bye_wait = 2 * greeting + max(poll.timeout or 5, 0) + goodbye + 15
    with open(os.path.join(HERE, "call.xml"), encoding="ascii") as template:
        scenario = template.read()
    scenario = scenario.replace("@ANSWER_WAIT_MS@", str(ANSWER_WAIT * 1000))
    scenario = scenario.replace("@BYE_WAIT_MS@", str(int(bye_wait * 1000)))
    with open(os.path.join(work, "call.xml"), "w", encoding="ascii") as out:
        out.write(scenario)
    limit = ANSWER_WAIT + bye_wait + 15
    command = [shutil.which("sipp") or "sipp", "%s:%d" % (target_ip, target_port),
               "-sf", os.path.join(work, "call.xml"), "-m", "1", "-nostdin",
               "-i", local_ip, "-mi", local_ip, "-mp", "0",
               "-max_invite_retrans", "4", "-timeout", "%ds" % limit, "-timeout_error",
               "-trace_msg", "-message_file", os.path.join(work, "messages.log"),
               "-trace_err", "-error_file", os.path.join(work, "errors.log"),
               "-key", "to_uri", args.to, "-key", "caller", args.caller,
               "-key", "rtp_ip", local_ip, "-key", "rtp_port", str(phone.port)]
    sipp = start_sipp(command, work)
    started = time.monotonic()
    deadline = started + limit + 5
    next_tick = started
    try:
        while sipp.poll() is None and time.monotonic() < deadline:
            now = time.monotonic()
            ready, _, _ = select.select([phone.socket], [], [], max(0.0, next_tick - now))
            if ready:
                phone.receive()
            if time.monotonic() >= next_tick:
                phone.tick()
                next_tick += PACKET_SECONDS
                if next_tick < time.monotonic():
                    next_tick = time.monotonic() + PACKET_SECONDS
            if phone.key_pressed_at is None and phone.spurts and not phone.in_prompt():
                phone.press(args.key)
    finally:
        if sipp.poll() is None:
            sipp.terminate()
            try:
                sipp.wait(5)
            except subprocess.TimeoutExpired:
                sipp.kill()
                sipp.wait()
        phone.socket.close()
    return phone, sipp.returncode, time.monotonic() - started


def report(args, poll, phone, work):
    messages = sip_messages(os.path.join(work, "messages.log"))
    finals = [line for d, line in messages if d == "received" and
              re.match(r"SIP/2\.0 [2-6]\d\d", line)]
    answer = finals[0] if finals else None
    got_bye = any(d == "received" and line.startswith("BYE ") for d, line in messages)
    sent_bye = any(d == "sent" and line.startswith("BYE ") for d, line in messages)
    status = answer[len("SIP/2.0 "):] if answer else None
    is_answered = bool(status and status.startswith("200"))

    row("answered", ("yes (%s)" % status) if is_answered else
        ("no (%s)" % status if status else "no (no answer from %s)" % args.to))
    if status and status.startswith("403"):
        refused_hint(line_keys(poll.lines_ini, poll.device))
    elif not status:
        hint("is Quorvane running, and does its line listen there (listen= in lines.ini)?")
    if not is_answered:
        return False

    greeting = phone.spurts[0] if phone.spurts else None
    if greeting is None:
        row("greeting heard", "no: no RTP audio reached %s:%d" % (phone.ip, phone.port))
        hint("one-way audio: see Troubleshooting in README.md (NAT, firewall, rtp_ports)")
    else:
        codec = {0: "PCMU", 8: "PCMA"}[greeting.payload_type]
        heard = "yes" if greeting.loud else "packets came, but they are silent"
        row("greeting heard", "%s, %d packets, %.2f s of audio (%s) from %s:%d" % (
            heard, greeting.packets, greeting.seconds(), codec, *greeting.source))
    if phone.key_pressed_at is not None:
        events = answer_sdp_has_events(os.path.join(work, "messages.log"))
        row("key pressed", "%s (RFC 4733 telephone event)%s" % (
            args.key, "" if events is not False else
            ", but Quorvane's answer offered no telephone-event"))
        if len(phone.spurts) > 1:
            after = phone.spurts[1]
            row("then heard", "%.2f s of audio" % after.seconds())
    else:
        unpressed_key(poll, phone, got_bye, sent_bye)
    row("hung up by Quorvane", "yes (BYE received)" if got_bye else
        "no%s" % (": test-call hung up" if sent_bye else ""))

    lines = poll.new_lines()
    mine = "%s,%s" % (args.caller, args.key)
    if mine in lines:
        row("pool line", "%s  (in %s)" % (mine, poll.pool))
        return True
    if len(lines) == 1 and lines[0].endswith("," + args.key):
        row("pool line", "%s  (in %s; the caller ID was set on the way)" % (lines[0], poll.pool))
        return True
    row("pool line", "none in %s%s" % (poll.pool, (": other lines appeared: " +
                                                   ", ".join(lines)) if lines else ""))
    if args.key.isdigit() and poll.options is not None and int(args.key) > poll.options:
        hint("Quorvane takes the keys 0 to options=%d; key %s replays the greeting"
             % (poll.options, args.key))
    return False


# A greeting heard to within this of its file's length was heard whole.
WHOLE_SLACK = 0.3


def unpressed_key(poll, phone, got_bye, sent_bye):
    """Why no key was pressed: the call ended before the greeting's end was heard."""
    if not phone.spurts:
        row("key pressed", "no (no greeting to wait for)")
        return
    heard = phone.spurts[0].seconds()
    if not got_bye:
        row("key pressed", "no: the greeting did not pause for a key (%.2f s heard)%s" % (
            heard, ", and test-call hung up" if sent_bye else ", and the call ended"))
        return
    whole = poll.greeting is not None and heard >= poll.greeting - WHOLE_SLACK
    if whole or poll.greeting is None and poll.timeout == 0:
        row("key pressed", "no: Quorvane hung up as soon as the greeting ended (%.2f s)" % heard)
        if poll.timeout == 0:
            hint("timeout=0 in the settings leaves the caller no time for a key: give it the")
            hint("seconds a caller may take (5 by default), then Deactivate and Activate,")
            hint("or restart Quorvane: it reads its settings as the line starts")
        return
    of = " of %.2f s" % poll.greeting if poll.greeting is not None else ""
    row("key pressed", "no: Quorvane hung up %.2f s into the greeting%s" % (heard, of))
    hint("its log says why: a Deactivate, or Quorvane stopping, ends the call at once")


def refused_hint(line):
    if line.get("allow"):
        hint("the line takes calls only from the addresses in allow=%s:" % line["allow"])
        hint("add this machine's address to allow= in lines.ini; allow= replaces the default,")
        hint("so a line that registers needs its registrar's addresses in it too")
    elif line.get("registrar"):
        hint("a line that registers takes calls only from its registrar: add allow= to")
        hint("lines.ini with this machine's address and the registrar's (allow= replaces")
        hint("the default, so the registrar is no longer allowed unless it is listed)")
    else:
        hint("the line refused this caller: see allow= in lines.ini")


def row(name, text):
    print("%-20s %s" % (name + ":", text))


def hint(text):
    print("%-20s %s" % ("", text))


def main():
    parser = argparse.ArgumentParser(
        prog="test-call",
        description="Places one SIP call to Quorvane, presses KEY after the greeting and "
                    "reports what happened. Exits 0 only if the vote reached the pool file.")
    parser.add_argument("key", nargs="?", default="1",
                        help="the key to press: 0-9, * or # (default 1)")
    parser.add_argument("--caller", default="test-call",
                        help="the caller ID to send (default test-call)")
    parser.add_argument("--to", help="the SIP URI to call (default: the line's listen "
                                     "address from lines.ini, else sip:poll@127.0.0.1:5060)")
    parser.add_argument("--settings", help="Quorvane's settings file (default: "
                                           "quorvane.INI beside the executable)")
    parser.add_argument("--pool", help="the pool file (default: poolfile of the settings)")
    args = parser.parse_args()
    args.key = args.key.upper()
    if len(args.key) != 1 or args.key not in "0123456789*#ABCD":
        fail("KEY is one of 0-9, *, #, A-D: %r" % args.key)
    if not re.fullmatch(r"[A-Za-z0-9\-_.!~*'()&=+$,;?/]+", args.caller):
        fail("--caller holds a character a SIP user name cannot: %r" % args.caller)

    poll = Poll(args.settings or default_settings_file(), args.pool)
    if args.to is None:
        host, port = line_address(poll.lines_ini, poll.device)
        args.to = "sip:poll@%s:%d" % (host, port)
    host, port = parse_uri(args.to)
    try:
        target_ip = socket.getaddrinfo(host, port, socket.AF_INET, socket.SOCK_DGRAM)[0][4][0]
    except socket.gaierror as error:
        fail("cannot find %s: %s" % (host, error))
    if shutil.which("sipp") is None:
        fail("SIPp is missing: apt-get install sip-tester")

    print("test-call: calling %s as %s, key %s" % (args.to, args.caller, args.key))
    work = tempfile.mkdtemp(prefix="quorvane-test-call-")
    try:
        phone, sipp_status, took = place_call(args, poll, target_ip, port, work)
        time.sleep(0.2)  # the vote is written before the goodbye; this is only slack
        recorded = report(args, poll, phone, work)
        print("result:              %s (%.1f s)" % (
            "the vote was recorded" if recorded else "no vote recorded", took))
        if not recorded and os.environ.get("TEST_CALL_KEEP"):
            print("SIPp's files: " + work)
            work = None
        elif not recorded:
            errors = os.path.join(work, "errors.log")
            if sipp_status not in (0, None) and os.path.exists(errors):
                with open(errors, encoding="utf-8", errors="replace") as text:
                    tail = text.read().strip().splitlines()[-3:]
                for line in tail:
                    print("sipp: " + line)
        return 0 if recorded else 1
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    # Stopped from outside, it still ends its SIPp and removes its files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
