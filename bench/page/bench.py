"""The results page's server against hostile clients on loopback: the memory it holds while
clients send tens of megabytes of header lines, and how long a screen's request takes while
another client holds 100 connections open, sending a byte every 5 s.

    bench/run --page [--quorvane PATH] [--megabytes N] [--seconds S]

Exits 1 when a figure misses its target."""

import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

GROWTH_TARGET_MB = 16  # what the server may grow by while flooded
P95_TARGET_MS = 100  # a screen's request beside the slow clients


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def connect(source, port):
    client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    client.bind((source, 0))
    client.connect(("127.0.0.1", port))
    return client


def flood(port, megabytes):
    """Short header lines until the server answers or the megabytes are sent; the bytes sent."""
    client = connect("127.0.0.2", port)
    client.setblocking(False)
    chunk = b"a: b\r\n" * 10000
    sent = 0
    try:
        client.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
        deadline = time.monotonic() + 30
        while sent < megabytes * 1024 * 1024 and time.monotonic() < deadline:
            try:
                if client.recv(4096, socket.MSG_PEEK):
                    break
            except BlockingIOError:
                pass
            try:
                sent += client.send(chunk)
            except BlockingIOError:
                time.sleep(0.001)
    except OSError:
        pass
    finally:
        client.close()
    return sent


def ask(port):
    """One request for the results from a screen's address; its time in ms, or None."""
    started = time.monotonic()
    try:
        with connect("127.0.0.3", port) as client:
            client.settimeout(10)
            client.sendall(b"GET /results.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            answer = b""
            while True:
                got = client.recv(65536)
                if not got:
                    break
                answer += got
    except OSError:
        return None
    if not answer.startswith(b"HTTP/1.1 200"):
        return None
    return (time.monotonic() - started) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvane", default="build-bench/quorvane")
    parser.add_argument("--megabytes", type=int, default=39)
    parser.add_argument("--seconds", type=float, default=12)
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        pool = os.path.join(folder, "pool.txt")
        with open(pool, "w") as file:
            file.write("5550001,1\r\n")
        page = subprocess.Popen(
            [options.quorvane, "--results-page", "127.0.0.1:0", pool],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            printed = re.search(r":(\d+)/", page.stdout.readline())
            if not printed:
                sys.exit("the page did not start")
            port = int(printed.group(1))
            ask(port)
            before = resident_mb(page.pid)
            flooders = [threading.Thread(target=flood, args=(port, options.megabytes))
                        for _ in range(4)]
            for flooder in flooders:
                flooder.start()
            for flooder in flooders:
                flooder.join()
            growth = resident_mb(page.pid) - before

            slow = []
            for _ in range(100):
                try:
                    client = connect("127.0.0.2", port)
                    client.send(b"G")
                    slow.append(client)
                except OSError:
                    pass
            times, failed = [], 0
            end = time.monotonic() + options.seconds
            next_byte = time.monotonic() + 5
            while time.monotonic() < end:
                if time.monotonic() >= next_byte:
                    for client in slow:
                        try:
                            client.send(b"E")
                        except OSError:
                            pass
                    next_byte += 5
                took = ask(port)
                if took is None:
                    failed += 1
                else:
                    times.append(took)
                time.sleep(0.05)
            for client in slow:
                client.close()
        finally:
            page.terminate()
            page.wait(10)

    times.sort()
    p50 = times[len(times) // 2] if times else float("inf")
    p95 = times[int(len(times) * 0.95)] if times else float("inf")
    rows = [
        (f"memory grown by {4 * options.megabytes} MB of header lines", f"{growth:.1f} MB",
         f"<= {GROWTH_TARGET_MB} MB", growth <= GROWTH_TARGET_MB),
        ("a screen's request beside 100 slow connections, p50", f"{p50:.1f} ms", "", True),
        ("... p95", f"{p95:.1f} ms", f"<= {P95_TARGET_MS} ms", p95 <= P95_TARGET_MS),
        ("... requests that failed", f"{failed} of {failed + len(times)}", "0", failed == 0),
    ]
    for name, value, target, met in rows:
        print(f"{name:58} {value:>12}  {target:>10}  {'' if met else 'MISSED'}")
    sys.exit(0 if all(met for *_, met in rows) else 1)


if __name__ == "__main__":
    main()
