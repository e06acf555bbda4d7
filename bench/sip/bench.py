"""Quorvane's speed and cost against a real caller, on loopback, beside baresip.

SIPp does the calling side's SIP; the caller's media is this harness's own socket, which
sends the caller's audio and keys (RFC 4733) and timestamps what arrives in the kernel.
Prints one table; the exit status is 1 when a target is missed or a measurement failed.
"""

import argparse
import os
import shutil
import sys
import tempfile

import media
import report
import runs


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quorvane", required=True, help="the quorvane executable")
    parser.add_argument("--calls", type=int, default=50)
    parser.add_argument("--prompt-seconds", type=int, default=60)
    parser.add_argument("--idle-seconds", type=int, default=30)
    parser.add_argument("--no-baresip", action="store_true")
    parser.add_argument("--floor", help="call_floor, to measure the least a call can cost")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="quorvane-bench-")
    g711 = media.G711()
    try:
        runs_done, floor = runs.run_all(os.path.abspath(args.quorvane), work, args, g711)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("kept", work)
    ours = runs_done[0]
    theirs = runs_done[1] if len(runs_done) > 1 else None

    table = report.build(ours, theirs, floor, args.prompt_seconds)
    print()
    print(table.text())
    for run in (ours, theirs, floor):
        if run and run.steady:
            print("\n" + report.thread_lines(run))
        late = run.continuity.get("late_packets", []) if run and run.continuity else []
        if late:
            print("\n%s: late packets (number, ms late, frames into its block): %s"
                  % (run.name, ", ".join("%d %.1f %d" % p for p in late[:20])))
        for note in run.notes if run else []:
            print("\n%s: %s" % (run.name, note))
    failed = [k for k in ours.keys if k[1] is None]
    for kind, _, why in failed[:10]:
        print("key (%s) failed: %s" % (kind, why))
    return 1 if any(row[5] == "MISS" for row in table.rows) else 0


if __name__ == "__main__":
    sys.exit(main())
