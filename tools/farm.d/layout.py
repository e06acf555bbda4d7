"""The farm's folder: what `tools/farm init` writes and the other commands read.

DIR/farm.ini            the farm's own settings (what init was given)
DIR/pool.txt            the one pool file of every line on this machine
DIR/welcome.wav, end.wav   the prompts every line plays
DIR/kamailio.cfg, dispatcher.list   the front (when this machine has one)
DIR/tls/                the front's TLS: tls.cfg, its copies of the certificate and key
DIR/quorvane@.service, quorvane-front.service   the units for systemd
DIR/lines/N/            line N: its quorvane (a hard link), quorvane.INI, lines.ini, its log
"""

import glob
import ipaddress
import os
import re
import shutil
import ssl
import stat

import account
import ship

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FARM_SECTION = "farm"
LINE_FILES = ("quorvane", "quorvane.INI", "lines.ini")
# A household or a small office behind one address; a carrier is named with --carrier.
CALLS_PER_SOURCE = 4
# How long the front drops everything from an address that flooded it.
BAN_SECONDS = 60


class FarmError(Exception):
    pass


def source_folder(*parts):
    """A path in the folder that holds tools/: an installed folder, or the source tree."""
    return os.path.normpath(os.path.join(TOOLS, "..", *parts))


def default_executable():
    for candidate in (source_folder("quorvane"), source_folder("build", "quorvane")):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return source_folder("build", "quorvane")


def templates_folder():
    return source_folder("packaging", "farm")


def address_port(text, what):
    match = re.fullmatch(r"(\d{1,3}(?:\.\d{1,3}){3}):(\d{1,5})", text or "")
    if not match or not 0 < int(match.group(2)) < 65536:
        raise FarmError("%s is not ADDRESS:PORT (IPv4): %r" % (what, text))
    if match.group(1) == "0.0.0.0":
        # The front names each line by the address it listens on.
        raise FarmError("%s needs one address of this machine, not 0.0.0.0" % what)
    return match.group(1), int(match.group(2))


def remote_lines(text):
    """ADDR:PORT or ADDR:FIRST-LAST: lines of another machine, one SIP port each."""
    match = re.fullmatch(r"(\d{1,3}(?:\.\d{1,3}){3}):(\d{1,5})(?:-(\d{1,5}))?", text)
    if not match:
        raise FarmError("--remote is not ADDRESS:PORT or ADDRESS:FIRST-LAST: %r" % text)
    first = int(match.group(2))
    last = int(match.group(3) or first)
    if not 0 < first <= last < 65536:
        raise FarmError("--remote has no ports in order: %r" % text)
    return ["%s:%d" % (match.group(1), port) for port in range(first, last + 1)]


def address_ranges(text, what):
    """A comma-separated list of addresses and address/prefix ranges, as CIDR ranges."""
    ranges = []
    for entry in (e.strip() for e in (text or "").split(",")):
        if not entry:
            continue
        try:
            ranges.append(str(ipaddress.ip_network(entry, strict=False)))
        except ValueError:
            raise FarmError("%s is not a list of addresses or address/prefix ranges: %r"
                            % (what, entry)) from None
    return ranges


def read_ini(path):
    """{section: {key: value}}, names as written; comments start with ';'."""
    sections = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith(";"):
                continue
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1], {})
            elif "=" in line and current is not None:
                key, value = line.split("=", 1)
                current[key.strip()] = value.strip()
    return sections


class Farm:
    """A farm folder and its settings."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.settings = {}
        path = self.path("farm.ini")
        if os.path.exists(path):
            self.settings = read_ini(path).get(FARM_SECTION, {})

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def exists(self):
        return bool(self.settings)

    @property
    def line_count(self):
        return int(self.settings.get("lines", "0"))

    @property
    def listen(self):
        return self.settings.get("listen", "")

    @property
    def tls_listen(self):
        """ADDR:PORT where the front takes TLS, or "" without it."""
        if not (self.listen and self.settings.get("tls_certificate")):
            return ""
        return "%s:%s" % (self.listen.rsplit(":", 1)[0], self.settings["tls_port"])

    def line_folder(self, number):
        return self.path("lines", str(number))

    def line_address(self, number):
        return "%s:%d" % (self.settings["line_address"],
                          int(self.settings["first_line_port"]) + number - 1)

    def line_rtp_ports(self, number):
        low, high = (int(p) for p in self.settings["rtp_ports"].split("-"))
        each = ((high - low + 1) // self.line_count) & ~1
        first = low + each * (number - 1)
        return first, first + each - 1

    def remotes(self):
        return [r for r in self.settings.get("remote", "").split(",") if r]

    def destinations(self):
        """Every line the front dispatches to: this machine's, then the other machines'."""
        return [self.line_address(n) for n in range(1, self.line_count + 1)] + self.remotes()

    def front_memory_mb(self):
        """Kamailio's shared memory: each call in progress keeps its list of lines to try,
        and each line is asked OPTIONS."""
        return 64 + len(self.destinations()) // 2

    def priority(self):
        """The realtime priority of the lines and the front; farms written before it had
        none."""
        return int(self.settings.get("priority", 0))

    def pool_file(self):
        return self.settings.get("pool", self.path("pool.txt"))

    def existing_lines(self):
        try:
            names = os.listdir(self.path("lines"))
        except OSError:
            return []
        return sorted(int(n) for n in names if n.isdigit())


AUTOMATIC_PORTS = "/proc/sys/net/ipv4/ip_local_port_range"
RESERVED_PORTS = "/proc/sys/net/ipv4/ip_local_reserved_ports"


def automatic_ports():
    """The kernel's range of ports for sockets that ask for none, less the reserved ones:
    (low, high, reserved set); None where the system does not say."""
    try:
        with open(AUTOMATIC_PORTS) as f:
            low, high = (int(p) for p in f.read().split())
        with open(RESERVED_PORTS) as f:
            text = f.read().strip()
    except (OSError, ValueError):
        return None
    reserved = set()
    for item in filter(None, text.split(",")):
        first, _, last = item.partition("-")
        reserved.update(range(int(first), int(last or first) + 1))
    return low, high, reserved


def refuse_automatic_ports(ranges):
    """Ports the kernel may give any program's socket, a name lookup's say, are taken from
    under a line that binds later: the farm's ports stay out of that range."""
    automatic = automatic_ports()
    if automatic is None:
        return
    low, high, reserved = automatic
    top = max(last for _, _, last in ranges)
    for what, first, last in ranges:
        if any(p not in reserved for p in range(max(first, low), min(last, high) + 1)):
            narrower = ("sysctl -w net.ipv4.ip_local_port_range=\"%d %d\" (and the same in "
                        "/etc/sysctl.d/ to keep it)" % (top + 1, high)
                        if high - top > 1000 else "the sysctl net.ipv4.ip_local_port_range")
            raise FarmError(
                "%s %s inside the kernel's automatic ports %d-%d "
                "(net.ipv4.ip_local_port_range), which any program's socket may take before a "
                "line binds them: choose ports below %d, or narrow the range with %s"
                % (what, "%d-%d are" % (first, last) if first != last else "%d is" % first,
                   low, high, low, narrower))


def choose_settings(farm, args):
    """The farm's settings from the command line, the rest as the farm had them before."""
    old = dict(farm.settings)
    new = {
        "lines": str(args.lines),
        "listen": args.listen if args.listen is not None else old.get("listen", ""),
        "line_address": args.line_address or old.get("line_address", ""),
        "first_line_port": str(args.line_port or old.get("first_line_port", "")),
        "rtp_ports": args.rtp_ports or old.get("rtp_ports", "20000-29999"),
        "remote": ",".join(r for text in args.remote or [] for r in remote_lines(text))
        if args.remote is not None else old.get("remote", ""),
        "timeout": str(args.timeout if args.timeout is not None else old.get("timeout", 5)),
        "options": str(args.options if args.options is not None else old.get("options", 3)),
        "pool": os.path.abspath(args.pool) if args.pool else old.get("pool", farm.path("pool.txt")),
        "user": "",  # init's choice: see account.farm_user
        "front": args.front or old.get("front", ""),
        "allow": args.allow if args.allow is not None else old.get("allow", ""),
        "carrier": args.carrier if args.carrier is not None else old.get("carrier", ""),
        "calls_per_source": str(args.calls_per_source if args.calls_per_source is not None
                                else old.get("calls_per_source", CALLS_PER_SOURCE)),
        "priority": str(args.priority if args.priority is not None else old.get("priority", 10)),
        # A farm made with --quorvane keeps that executable when it is resized.
        "quorvane": os.path.abspath(args.quorvane) if args.quorvane else old.get("quorvane", ""),
        "ship": ship.choose(args, old),
    }
    if args.no_tls:
        new.update(tls_certificate="", tls_key="", tls_port="")
    else:
        for key in ("tls_certificate", "tls_key"):
            given = getattr(args, key)
            new[key] = os.path.abspath(given) if given else old.get(key, "")
        new["tls_port"] = str(args.tls_port) if args.tls_port is not None else old.get(
            "tls_port", "")
    if bool(new["tls_certificate"]) != bool(new["tls_key"]):
        raise FarmError("the front's TLS takes both --tls-certificate and --tls-key")
    if new["tls_certificate"] and not new["listen"]:
        raise FarmError("TLS is the front's: --tls-certificate needs a front (--listen)")
    if args.tls_port is not None and not new["tls_certificate"]:
        raise FarmError("--tls-port without a certificate: give --tls-certificate and "
                        "--tls-key too")
    fronts = [a.strip() for a in new["front"].split(",") if a.strip()]
    for front in fronts:
        if not re.fullmatch(r"\d{1,3}(\.\d{1,3}){3}", front):
            raise FarmError("--front is not an IPv4 address (or a list of them): %r" % front)
    if new["listen"]:
        host, port = address_port(new["listen"], "--listen")
        # A second front elsewhere may call this machine's lines too; a front that moved
        # leaves its old address behind.
        moved = old.get("listen", "").rsplit(":", 1)[0] if not args.front else ""
        fronts = [host] + [a for a in fronts if a not in (host, moved)]
        new["line_address"] = new["line_address"] or host
        tls = bool(new["tls_certificate"])
        new["first_line_port"] = new["first_line_port"] or str(port + 1 + tls)
        if tls:
            new["tls_port"] = new["tls_port"] or str(port + 1)
            if not 0 < int(new["tls_port"]) < 65536:
                raise FarmError("--tls-port is not a port: %s" % new["tls_port"])
    new["front"] = ",".join(fronts)
    if args.lines and not (new["line_address"] and new["first_line_port"]):
        raise FarmError("a farm without a front (--listen) needs --line-address and --line-port")
    if new["line_address"]:
        address_port("%s:%s" % (new["line_address"], new["first_line_port"]), "--line-address")
    if args.lines < 0 or (args.lines == 0 and not new["remote"]):
        raise FarmError("--lines must be at least 1 (or 0 with --remote lines of other hosts)")
    if args.lines and int(new["first_line_port"]) + args.lines - 1 > 65535:
        raise FarmError("the lines' SIP ports run past 65535")
    if new["tls_certificate"] and args.lines and new["line_address"] == host:
        first, tls_port = int(new["first_line_port"]), int(new["tls_port"])
        if first <= tls_port < first + args.lines:
            # Kamailio takes a request for ADDR:PORT as its own whatever the transport, so a
            # line there would never get its calls' requests.
            raise FarmError("the front's TLS port %d is line %d's SIP port on %s: give "
                            "--tls-port %d (past the lines) or another --line-port"
                            % (tls_port, tls_port - first + 1, host, first + args.lines))
    for key in ("allow", "carrier"):
        address_ranges(new[key], "--" + key)
    if int(new["calls_per_source"]) < 0:
        raise FarmError("--calls-per-source must be 0 (no cap) or more: %s"
                        % new["calls_per_source"])
    if not 0 <= int(new["priority"]) <= 99:
        raise FarmError("--priority must be 0 (normal scheduling) or 1-99: %s" % new["priority"])
    match = re.fullmatch(r"(\d+)-(\d+)", new["rtp_ports"])
    if not match or not 1024 <= int(match.group(1)) < int(match.group(2)) <= 65535:
        raise FarmError("--rtp-ports is not LOW-HIGH: %r" % new["rtp_ports"])
    span = int(match.group(2)) - int(match.group(1)) + 1
    if args.lines and span // args.lines < 4:
        raise FarmError("--rtp-ports %s gives each of %d lines fewer than 4 ports"
                        % (new["rtp_ports"], args.lines))
    ports = []
    if new["listen"]:
        ports.append(("the front's SIP port", int(new["listen"].rsplit(":", 1)[1]),
                      int(new["listen"].rsplit(":", 1)[1])))
    if new["tls_certificate"]:
        ports.append(("the front's TLS port", int(new["tls_port"]), int(new["tls_port"])))
    if args.lines:
        first = int(new["first_line_port"])
        ports.append(("the lines' SIP ports", first, first + args.lines - 1))
        ports.append(("the lines' RTP ports", int(match.group(1)), int(match.group(2))))
    refuse_automatic_ports(ports)
    return new


TLS_COPIES = (("tls_certificate", "certificate.pem", 0o644), ("tls_key", "key.pem", 0o600))


def tls_module_installed():
    return bool(glob.glob("/usr/lib/*/kamailio/modules/tls.so") +
                glob.glob("/usr/lib/kamailio/modules/tls.so"))


def check_tls(settings, kept):
    """Refuses a certificate and key the front could not load, and a key every user of the
    machine may read. `kept` are the files whose source is gone and whose copy the front
    keeps: those are checked as copied."""
    if not settings["tls_certificate"]:
        return
    if not tls_module_installed():
        raise FarmError("the front's TLS needs Kamailio's tls module: apt-get install "
                        "kamailio-tls-modules")
    certificate, key = (kept.get(k, settings[k]) for k in ("tls_certificate", "tls_key"))
    for what, path in (("--tls-certificate", certificate), ("--tls-key", key)):
        if not os.path.isfile(path) or not os.access(path, os.R_OK):
            raise FarmError("%s %s is not a file init can read" % (what, path))
    if os.stat(key).st_mode & stat.S_IROTH:
        raise FarmError("the TLS key %s is readable by every user of this machine: chmod o-r "
                        "it (and, as anyone may have copied it, better make a new key)" % key)
    asked = []

    def passphrase():
        asked.append(True)
        return b""

    try:
        ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER).load_cert_chain(certificate, key, passphrase)
    except (ssl.SSLError, OSError) as error:
        if asked:
            raise FarmError("the TLS key %s is protected by a passphrase, which the front "
                            "cannot ask for: give it the key without one (openssl pkey -in "
                            "KEY -out PLAIN, made with umask 077)" % key) from None
        raise FarmError("the front cannot use --tls-certificate %s with --tls-key %s "
                        "(PEM files, the key the certificate's own): %s"
                        % (certificate, key, getattr(error, "reason", None) or error)) from None


def copy_tls(farm):
    """The front's own copies of the certificate and key, which it reads as the farm's user:
    the key readable by that user alone. A source that is gone leaves its copy as it was."""
    folder = farm.path("tls")
    if not farm.settings["tls_certificate"]:
        if os.path.isdir(folder):
            shutil.rmtree(folder)
        return
    os.makedirs(folder, mode=0o700, exist_ok=True)
    os.chmod(folder, 0o700)
    for key, name, mode in TLS_COPIES:
        source = farm.settings[key]
        if not os.path.exists(source):
            continue
        with open(source, "rb") as f:
            content = f.read()
        temporary = os.path.join(folder, name + ".new")
        if os.path.lexists(temporary):
            os.remove(temporary)
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, mode)
        with os.fdopen(fd, "wb") as f:
            os.fchmod(f.fileno(), mode)
            f.write(content)
        os.replace(temporary, os.path.join(folder, name))
    write_file(os.path.join(folder, "tls.cfg"),
               fill_template("tls.cfg.in", {"FARM": farm.folder}))


def kept_tls_copies(farm, settings):
    """{setting: the front's copy} for the TLS files whose source is gone since an earlier
    init (a certificate renewed elsewhere, a key moved away)."""
    return {key: farm.path("tls", name) for key, name, _ in TLS_COPIES
            if settings[key] and not os.path.exists(settings[key])
            and os.path.exists(farm.path("tls", name))}


def write_file(path, text, mode=0o644):
    temporary = path + ".new"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(temporary, mode)
    os.replace(temporary, path)


def fill_template(name, values):
    with open(os.path.join(templates_folder(), name), encoding="utf-8") as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace("@%s@" % key, value)
    return text


def link_executable(executable, target):
    """A line's own path to the one executable: its settings file is that path with .INI."""
    if os.path.lexists(target):
        os.remove(target)
    try:
        os.link(executable, target)
    except OSError:  # another file system
        shutil.copy2(executable, target)


def write_line(farm, number, executable, running):
    folder = farm.line_folder(number)
    os.makedirs(folder, exist_ok=True)
    if not running:
        link_executable(executable, os.path.join(folder, "quorvane"))
    s = farm.settings
    write_file(os.path.join(folder, "quorvane.INI"),
               "[main]\nwelcome=%s\nbye=%s\ntimeout=%s\npoolfile=%s\noptions=%s\ndevice=0\n"
               % (farm.path("welcome.wav"), farm.path("end.wav"), s["timeout"], farm.pool_file(),
                  s["options"]))
    low, high = farm.line_rtp_ports(number)
    # Only the front places calls and asks OPTIONS; the callers' requests within a call
    # come from anywhere, as before.
    allow = ",".join(dict.fromkeys(a.strip() for a in ",".join((s.get("front", ""),
                                                               s.get("allow", ""))).split(",")
                                   if a.strip()))
    write_file(os.path.join(folder, "lines.ini"),
               "; Line %d of the farm in %s, written by tools/farm init.\n"
               "[line%d]\ntype=sip\nname=Farm line %d\nlisten=%s\nrtp_ports=%d-%d\n%s"
               % (number, farm.folder, number, number, farm.line_address(number), low, high,
                  "allow=%s\n" % allow if allow else ""), 0o600)


def launcher(farm):
    """What goes before a unit's command: the farm's realtime priority where the system grants
    it, else a line in the journal and normal priority. systemd's own CPUSchedulingPolicy=
    would fail the unit instead, as in a container without CAP_SYS_NICE."""
    priority = farm.priority()
    if not priority:
        return ""
    return ("/bin/sh -c 'if chrt -f %d true 2>/dev/null; then exec chrt -f %d \"$$@\"; fi; "
            "echo \"without realtime priority %d: the system did not grant it\" >&2; "
            "exec \"$$@\"' sh " % (priority, priority, priority))


def unit_quote(path):
    return '"%s"' % path.replace("%", "%%") if " " in path else path.replace("%", "%%")


def values_of(farm):
    """What the templates are filled with; the sandbox first, as it holds more of them."""
    with open(os.path.join(templates_folder(), "sandbox.in"), encoding="utf-8") as f:
        sandbox = f.read().rstrip("\n")
    writable = dict.fromkeys((farm.folder, os.path.dirname(farm.pool_file())))
    return {"SANDBOX": sandbox, "FARM": farm.folder, "LISTEN": farm.listen,
            "USER": farm.settings["user"], "LINES": str(farm.line_count),
            "LAUNCH": launcher(farm), "PRIORITY": str(farm.priority()),
            "WRITABLE": " ".join(unit_quote(p) for p in writable
                                 if p == farm.folder or not p.startswith(farm.folder + "/"))}


def write_front(farm):
    values = values_of(farm)
    tls = farm.tls_listen
    values.update({
        "TLS": "#!define WITH_TLS" if tls else "# Without TLS (tools/farm init --tls-certificate"
        " FILE --tls-key FILE takes it).",
        "TLS_LISTEN": tls,
        "MEMORY": str(farm.front_memory_mb()),
        "CHILDREN": str(min(8, max(2, len(farm.destinations()) // 25))),
        "WHILE_LOOPS": str(max(100, len(farm.destinations()) + 1)),
        "TRUSTED": ",".join(address_ranges(farm.settings.get("allow", ""), "--allow") +
                            address_ranges(farm.settings.get("carrier", ""), "--carrier")),
        "CALLS_PER_SOURCE": farm.settings.get("calls_per_source", str(CALLS_PER_SOURCE)),
        "BAN_SECONDS": str(BAN_SECONDS)})
    lines = ["# setid destination flags priority attributes: the lines of the farm in %s,\n"
             "# written by tools/farm init.\n" % farm.folder]
    for index, destination in enumerate(farm.destinations(), 1):
        lines.append("1 sip:%s 0 0 duid=line%d\n" % (destination, index))
    write_file(farm.path("dispatcher.list"), "".join(lines))
    write_file(farm.path("kamailio.cfg"), fill_template("kamailio.cfg.in", values))
    write_file(farm.path("quorvane-front.service"),
               fill_template("quorvane-front.service.in", values))


def write_units(farm):
    write_file(farm.path("quorvane@.service"),
               fill_template("quorvane@.service.in", values_of(farm)))


def copy_prompts(farm, executable):
    """The prompts are the operator's once there: init never replaces them."""
    for name in ("welcome.wav", "end.wav"):
        target = farm.path(name)
        if not os.path.exists(target):
            source = os.path.join(os.path.dirname(executable), name)
            if not os.path.exists(source):
                source = source_folder("prompts", name)
            shutil.copy(source, target)


def init(args, running_lines):
    """Writes the farm; what it has to say besides (a user it made)."""
    farm = Farm(args.folder)
    settings = choose_settings(farm, args)
    settings["user"], said = account.farm_user(args.user, farm.settings.get("user", ""))
    account.check_reach(settings["user"], farm.folder, "the farm's folder")
    pool_folder = os.path.dirname(settings["pool"])
    account.check_reach(settings["user"], pool_folder, "the pool file's folder",
                        write=pool_folder != farm.folder
                        and not pool_folder.startswith(farm.folder + "/"))
    executable = os.path.abspath(settings["quorvane"] or default_executable())
    settings["quorvane"] = executable
    if args.lines and not os.access(executable, os.X_OK):
        raise FarmError("no quorvane executable at %s (build it, or give --quorvane)" % executable)
    if settings["listen"] and not os.access("/usr/sbin/kamailio", os.X_OK):
        raise FarmError("the front needs Kamailio: apt-get install kamailio")
    kept = kept_tls_copies(farm, settings)
    check_tls(settings, kept)
    if kept:
        said = "\n".join(filter(None, [said] + [
            "%s is gone: the front keeps its copy %s" % (settings[key], copy)
            for key, copy in kept.items()]))
    removed = [n for n in farm.existing_lines() if n > args.lines]
    busy = [n for n in removed if n in running_lines]
    if busy:
        raise FarmError("lines %s still run: tools/farm stop %s first"
                        % (", ".join(map(str, busy)), farm.folder))

    os.makedirs(farm.path("lines"), exist_ok=True)
    farm.settings = settings
    write_file(farm.path("farm.ini"),
               "; The farm's settings, written by tools/farm init (run it again to change them).\n"
               "[%s]\n%s" % (FARM_SECTION, "".join("%s=%s\n" % kv for kv in settings.items())))
    copy_prompts(farm, executable)
    for number in range(1, args.lines + 1):
        write_line(farm, number, executable, number in running_lines)
    for number in removed:
        shutil.rmtree(farm.line_folder(number))
    for stale in ("kamailio.cfg", "dispatcher.list", "quorvane-front.service"):
        if not settings["listen"] and os.path.exists(farm.path(stale)):
            os.remove(farm.path(stale))
    copy_tls(farm)
    if settings["listen"]:
        write_front(farm)
    write_units(farm)
    ship.write_unit(farm)
    if os.path.exists(farm.pool_file()):
        account.give(settings["user"], farm.pool_file())
    account.give(settings["user"], farm.folder,
                 {os.path.join(farm.line_folder(n), "quorvane") for n in range(1, args.lines + 1)})
    return farm, removed, said
