"""One count across machines, measured: a PostgreSQL server of the run's own (initdb and
pg_ctl as an unprivileged user, reached by a Unix socket), then

1. a backlog of --votes pool lines shipped by `quorvane --ship`, in votes per second, beside
   `psql \\copy` of the same lines into a plain table in the same run (the anchor);
2. a farm of --lines lines (tools/farm init --ship) under a burst of callers through its
   front, with `quorvane --results-page` on the database: the delay from each vote's append
   to the pool file (seen by inotify) to the page's event that carries it.

Prints the figures; exit 1 when the shipper is below half the anchor's rate or the delay's
p95 is above 500 ms.
"""

import argparse
import ctypes
import http.client
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "farm"))
sys.path.insert(0, os.path.join(HERE, "..", "sip"))
import burst  # noqa: E402
import callers  # noqa: E402
import prompts  # noqa: E402
from sipp import free_port  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
FARM = os.path.join(ROOT, "tools", "farm")
SERVER_USER = 65534  # nobody: the server refuses root
RATE_SHARE_TARGET = 0.5
DELAY_P95_TARGET_MS = 500.0
IN_MODIFY = 0x2


def server_programs():
    versions = sorted((d for d in os.listdir("/usr/lib/postgresql") if d.isdigit()), key=int)
    return os.path.join("/usr/lib/postgresql", versions[-1], "bin")


def as_server_user():
    os.setgroups([])
    os.setresgid(SERVER_USER, SERVER_USER, SERVER_USER)
    os.setresuid(SERVER_USER, SERVER_USER, SERVER_USER)


class Server:
    """The run's own PostgreSQL, with its default settings (fsync on)."""

    def __init__(self, work):
        self.bin = server_programs()
        self.folder = os.path.join(work, "postgres")
        os.chmod(work, 0o711)  # the server's user passes through to its own folder
        os.makedirs(self.folder)
        os.chown(self.folder, SERVER_USER, SERVER_USER)
        # The farm's shipper runs as the farm's own user and reaches the socket here; the
        # cluster's data stays the server user's alone (initdb makes it 0700).
        os.chmod(self.folder, 0o711)
        self._run("initdb", "--auth=trust", "--username=postgres", "-D", self.data())
        self._run("pg_ctl", "start", "-w", "-t", "60", "-D", self.data(), "-l",
                  os.path.join(self.folder, "server.log"), "-o",
                  "-c listen_addresses= -k %s -p 5432" % self.folder)

    def data(self):
        return os.path.join(self.folder, "data")

    def _run(self, program, *args):
        subprocess.run([os.path.join(self.bin, program)] + list(args), check=True,
                       cwd=self.folder, preexec_fn=as_server_user, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, HOME=self.folder))

    def url(self, database):
        return "host=%s port=5432 user=postgres dbname=%s" % (self.folder, database)

    def psql(self, database, command):
        return subprocess.run([os.path.join(self.bin, "psql"), "-X", "-q", "-A", "-t", "-v",
                               "ON_ERROR_STOP=1", "-d", self.url(database), "-c", command],
                              check=True, capture_output=True, text=True).stdout.strip()

    def create(self, database):
        self.psql("postgres", "CREATE DATABASE %s" % database)

    def lines(self, database):
        try:
            return int(self.psql(database, "SELECT count(*) FROM quorvane_lines") or 0)
        except subprocess.CalledProcessError:
            return 0  # no tables yet

    def stop(self):
        self._run("pg_ctl", "stop", "-w", "-m", "fast", "-D", self.data())


def backlog(args, server, work):
    """(shipper votes/s, psql \\copy votes/s, psql \\copy into the shipper's table votes/s)
    for the same pool of args.votes lines."""
    pool = os.path.join(work, "backlog.txt")
    with open(pool, "w", newline="") as f:
        for i in range(args.votes):
            f.write("%d,%d\r\n" % (5550000000 + (i * 7919) % args.votes, i % 4))

    server.create("anchor")
    server.psql("anchor", "CREATE TABLE anchor (caller_id text, digit smallint)")
    started = time.monotonic()
    server.psql("anchor", "\\copy anchor FROM '%s' WITH (FORMAT csv)" % pool)
    anchor = args.votes / (time.monotonic() - started)

    server.create("backlog")
    started = time.monotonic()
    shipper = subprocess.Popen([args.quorvane, "--ship", "--source", "bench",
                                server.url("backlog"), pool], stdout=subprocess.DEVNULL)
    while server.lines("backlog") < args.votes:
        time.sleep(0.1)
    shipped = args.votes / (time.monotonic() - started)
    shipper.send_signal(signal.SIGTERM)
    shipper.wait(30)

    # The same rows, as the shipper wrote them, into a table with the shipper's keys.
    rows = os.path.join(work, "rows.csv")
    server.psql("backlog", "\\copy quorvane_lines (file, \"offset\", length, caller_id, digit, "
                "digest, read_at) TO '%s' WITH (FORMAT csv)" % rows)
    server.psql("backlog", "CREATE TABLE keyed (LIKE quorvane_lines INCLUDING ALL)")
    started = time.monotonic()
    server.psql("backlog", "\\copy keyed (file, \"offset\", length, caller_id, digit, digest, "
                "read_at) FROM '%s' WITH (FORMAT csv)" % rows)
    keyed = args.votes / (time.monotonic() - started)
    return shipped, anchor, keyed


class Appends:
    """When each complete line arrived in the pool file, seen by inotify."""

    def __init__(self, path):
        self.path = path
        self.times = []
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        libc.inotify_add_watch(self.fd, path.encode(), IN_MODIFY)
        self.offset = 0
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        with open(self.path, "rb") as pool:
            while True:
                try:
                    os.read(self.fd, 4096)
                except OSError:
                    return
                now = time.monotonic()
                pool.seek(self.offset)
                data = pool.read()
                complete = data.rfind(b"\n") + 1
                self.times += [now] * data[:complete].count(b"\n")
                self.offset += complete

    def close(self):
        os.close(self.fd)


class PageEvents:
    """Each event of the page's /events stream: when it came and how many entries it counts."""

    def __init__(self, address):
        host, port = address.split("//")[1].strip("/").split(":")
        self.connection = http.client.HTTPConnection(host, int(port))
        self.connection.request("GET", "/events")
        self.response = self.connection.getresponse()
        self.events = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            for raw in self.response:
                line = raw.decode().strip()
                if line.startswith("data: "):
                    self.events.append((time.monotonic(), json.loads(line[6:])["entries"]))
        except (OSError, ValueError, http.client.HTTPException):
            pass

    def shown_at(self, entries):
        for when, counted in self.events:
            if counted >= entries:
                return when
        return None


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def farm_delays(args, server, work):
    """The delays (ms) from each vote's append to the page during the burst, and the votes."""
    server.create("farm")
    url = server.url("farm")
    folder = os.path.join(work, "farm")
    os.makedirs(folder)
    greeting_frames, _ = prompts.write_farm_prompts(folder, args.greeting, args.bye)
    open(os.path.join(folder, "pool.txt"), "w").close()
    address = "127.%d.%d.1" % (random.randrange(16, 250), random.randrange(16, 250))
    subprocess.run([FARM, "init", folder, "--lines", str(args.lines), "--listen",
                    address + ":5060", "--rtp-ports", "20000-32767", "--timeout", "5",
                    "--quorvane", args.quorvane, "--ship", url,
                    # The callers all come from 127.0.0.1, as from a carrier.
                    "--carrier", "127.0.0.1"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([FARM, "start", folder], check=True, stdout=subprocess.DEVNULL)
    # A line's executable, beside the farm's settings (the number of options).
    page = subprocess.Popen([os.path.join(folder, "lines", "1", "quorvane"), "--results-page",
                             "127.0.0.1:0", url],
                            stdout=subprocess.PIPE, text=True, cwd=folder)
    try:
        page_address = page.stdout.readline().split()[-1]
        events = PageEvents(page_address)
        appends = Appends(os.path.join(folder, "pool.txt"))
        time.sleep(3)  # the front's first OPTIONS round has found every line
        rate = args.load * args.lines / (args.greeting + args.bye + 0.6)
        count = max(1, int(round(rate * args.seconds)))
        party = callers.Callers(args.callers, os.path.join(folder, "callers.bin"), count,
                                "127.0.0.1", greeting_frames, 3, 0, 9_100_000)
        hold_ms = int((args.greeting + args.bye + 15) * 1000)
        calling = burst.Burst(folder, "burst", address + ":5060", "127.0.0.1", party.calls,
                              rate, hold_ms, free_port())
        calling.process.wait(args.seconds + hold_ms / 1000 + 60)
        calling.wait(10)
        party.stop()
        deadline = time.monotonic() + 10
        while (events.shown_at(len(appends.times)) is None
               and time.monotonic() < deadline):
            time.sleep(0.1)
        delays = []
        for index, appended in enumerate(appends.times):
            shown = events.shown_at(index + 1)
            delays.append((shown - appended) * 1000 if shown is not None else float("inf"))
        appends.close()
        return delays, count, rate
    finally:
        page.terminate()
        page.wait(10)
        subprocess.run([FARM, "stop", folder], stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quorvane", required=True)
    parser.add_argument("--callers", required=True, help="farm_callers, the callers' media")
    parser.add_argument("--votes", type=int, default=1_000_000, help="the backlog's votes")
    parser.add_argument("--lines", type=int, default=400, help="the farm's lines")
    parser.add_argument("--seconds", type=int, default=30, help="how long callers arrive")
    parser.add_argument("--greeting", type=float, default=3.0, help="greeting seconds")
    parser.add_argument("--bye", type=float, default=1.0, help="goodbye seconds")
    parser.add_argument("--load", type=float, default=0.8,
                        help="callers offered as a share of the lines (default 0.8)")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder")
    args = parser.parse_args()
    args.quorvane = os.path.abspath(args.quorvane)
    args.callers = os.path.abspath(args.callers)

    work = tempfile.mkdtemp(prefix="quorvane-ship-bench-")
    server = Server(work)
    try:
        print("a backlog of %d votes ..." % args.votes, flush=True)
        shipped, anchor, keyed = backlog(args, server, work)
        print("a burst into a farm of %d lines ..." % args.lines, flush=True)
        delays, callers_placed, rate = farm_delays(args, server, work)
    finally:
        server.stop()
        if args.keep:
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)

    share = shipped / anchor
    p50, p95 = percentile(delays, 0.5), percentile(delays, 0.95)
    print()
    print("| figure | measured | target |")
    print("| --- | --- | --- |")
    print("| backlog of %s votes shipped | %s votes/s | at least half of psql \\copy |"
          % (format(args.votes, ","), format(int(shipped), ",")))
    print("| psql \\copy of the same lines (anchor) | %s votes/s | |" % format(int(anchor), ","))
    print("| psql \\copy of the shipper's rows into a table with its keys | %s votes/s | |"
          % format(int(keyed), ","))
    print("| shipper against the anchor | %.2f (%s) | at least 0.50 |"
          % (share, "holds" if share >= RATE_SHARE_TARGET else "NO"))
    print("| append to page, farm of %d lines, %.1f callers/s for %d s (%s votes of %s callers) "
          "| p50 %.0f ms, p95 %.0f ms, max %.0f ms (%s) | p95 at most 500 ms |"
          % (args.lines, rate, args.seconds, format(len(delays), ","),
             format(callers_placed, ","), p50, p95, max(delays),
             "holds" if p95 <= DELAY_P95_TARGET_MS else "NO"))
    return 0 if share >= RATE_SHARE_TARGET and p95 <= DELAY_P95_TARGET_MS else 1


if __name__ == "__main__":
    sys.exit(main())
