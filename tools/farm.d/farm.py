"""A farm of Quorvane lines behind Kamailio's dispatcher, from one folder.

  tools/farm init DIR --lines K --listen ADDR:PORT   write (or resize) the farm
      [--tls-certificate FILE --tls-key FILE]      the front takes TLS from callers too
  tools/farm start DIR     start the lines and the front that do not run
  tools/farm stop DIR      stop them (each line closes its call first)
  tools/farm status DIR    each line's state and the calls it took; exit 3 when one is down

Each line is one `quorvane --console` in DIR/lines/N, on its own SIP port and RTP range;
every line appends to the one pool file. Lines of other machines join the front's list with
--remote; a machine with lines and no front is written with --line-address and no --listen.
With --ship URL a shipper copies the pool file's votes into PostgreSQL, for one count of
every machine.
"""

import argparse
import sys

import account
import layout
import processes
import ship
import status


def parse(argv):
    parser = argparse.ArgumentParser(prog="tools/farm", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    init = commands.add_parser("init", help="write the farm's folder, or change its size")
    init.add_argument("folder")
    init.add_argument("--lines", type=int, required=True, help="lines on this machine")
    init.add_argument("--listen", help="the front's public SIP address, ADDR:PORT")
    init.add_argument("--line-address", help="where this machine's lines listen "
                      "(default: the --listen address)")
    init.add_argument("--line-port", type=int, help="line 1's SIP port; line N takes the "
                      "N-th port from there (default: the --listen port + 1, + 2 with TLS)")
    init.add_argument("--rtp-ports", help="LOW-HIGH, shared out among the lines "
                      "(default 20000-29999)")
    init.add_argument("--remote", action="append", metavar="ADDR:PORT[-LAST]",
                      help="lines of another machine for the front (repeatable)")
    init.add_argument("--front", help="the addresses of the fronts that may call this "
                      "machine's lines, comma-separated: on a machine with lines and no front, "
                      "or the second front of lines that have one here")
    init.add_argument("--allow", help="more addresses or ranges that may call the lines "
                      "directly, comma-separated (default: the front alone)")
    init.add_argument("--carrier", help="the addresses or ranges of the carrier or PBX that "
                      "brings the calls, comma-separated: the front caps none of its calls")
    init.add_argument("--calls-per-source", type=int, help="calls at once the front takes "
                      "from one address, other than the carrier's and --allow's (default %d; "
                      "0 for no cap)" % layout.CALLS_PER_SOURCE)
    init.add_argument("--tls-certificate", metavar="FILE", help="the front also takes TLS "
                      "from callers with this certificate (PEM, the chain after it); init "
                      "copies it into DIR/tls, and again from FILE at every later init")
    init.add_argument("--tls-key", metavar="FILE", help="the certificate's private key (PEM, "
                      "no passphrase, not readable by every user); the front's copy is "
                      "readable by the farm's user alone")
    init.add_argument("--tls-port", type=int, help="the front's TLS port (TCP; default: the "
                      "--listen port + 1, and a new farm's lines start after it)")
    init.add_argument("--no-tls", action="store_true", help="the front takes no more TLS")
    init.add_argument("--timeout", type=int, help="seconds to wait for a key (default 5)")
    init.add_argument("--options", type=int, help="number of options (default 3)")
    init.add_argument("--pool", help="the pool file (default DIR/pool.txt)")
    init.add_argument("--quorvane", help="the quorvane executable (default: the built one)")
    init.add_argument("--user", help="the user the lines and the front run as, never root "
                      "(default: you; as root, the farm's own user %s, made when missing)"
                      % account.OWN_USER)
    init.add_argument("--priority", type=int, help="the realtime (SCHED_FIFO) priority of the "
                      "lines and the front, 1-99, or 0 for normal scheduling (default 10): "
                      "packets and answers on time on a busy machine")
    ship.add_arguments(init)
    for name, text in (("start", "start what does not run"), ("stop", "stop the farm"),
                       ("status", "show the lines and their calls")):
        command = commands.add_parser(name, help=text)
        command.add_argument("folder")
    return parser.parse_args(argv)


def counted(items, one, many):
    """`one` or `many` filled in with a count, or with a list's items."""
    if isinstance(items, int):
        return (one if items == 1 else many) % items
    return (one if len(items) == 1 else many) % ", ".join(map(str, items))


def existing(folder):
    farm = layout.Farm(folder)
    if not farm.exists():
        raise layout.FarmError("%s is not a farm (tools/farm init %s --lines K ...)"
                               % (farm.folder, folder))
    return farm


def main(argv):
    args = parse(argv)
    try:
        if args.command == "init":
            farm = layout.Farm(args.folder)
            farm, removed, said = layout.init(args, processes.running_lines(farm)
                                              if farm.exists() else set())
            if said:
                print(said)
            print("farm in %s: %s%s%s, pool file %s" % (
                farm.folder, counted(farm.line_count, "%d line", "%d lines"),
                ", front on " + farm.listen if farm.listen else "",
                " (TLS on %s)" % farm.tls_listen if farm.tls_listen else "", farm.pool_file()))
            if removed:
                print("removed lines %s" % ", ".join(map(str, removed)))
            return 0
        farm = existing(args.folder)
        if args.command == "start":
            started, problems, unscheduled = processes.start(farm)
            for problem in problems:
                print("farm: " + problem, file=sys.stderr)
            if unscheduled:
                print("farm: %s without realtime priority %d: the system did not grant it "
                      "(it takes root, CAP_SYS_NICE or an rtprio limit, ulimit -r), so packets "
                      "and answers may be late on a busy machine (init --priority 0 asks for "
                      "none)"
                      % (counted(unscheduled, "%s runs", "%s run"), farm.priority()),
                      file=sys.stderr)
            print("started: %s%s" % (", ".join(started) or "nothing, everything was running",
                                     "" if not problems else " (%d problems)" % len(problems)))
            return 1 if problems else 0
        if args.command == "stop":
            stopped, killed = processes.stop(farm)
            print("stopped: %s" % (", ".join(stopped) or "nothing was running"))
            if killed:
                print("farm: killed after the grace time: %s" % ", ".join(killed),
                      file=sys.stderr)
            return 0
        lines, everything_runs = status.report(farm)
        print("\n".join(lines))
        return 0 if everything_runs else 3
    except (layout.FarmError, account.AccountError) as error:
        print("farm: %s" % error, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
