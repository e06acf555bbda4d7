"""The farm's shipper: one `quorvane --ship URL POOL` beside the lines, which copies every
vote of the machine's pool file into PostgreSQL (tools/farm init --ship URL), so that one
database counts every machine. Its password is never in the URL: the service user's
~/.pgpass, or DIR/.pgpass (mode 600), which its unit names as PGPASSFILE."""

import os
import re
import subprocess

import layout
import processes

# A password in the URL would show in ps; quorvane refuses it too.
PASSWORD = re.compile(r"(^|\s)password\s*=|^postgres(ql)?://[^/@?]*:[^/@?]*@|[?&]password=")


def add_arguments(init):
    init.add_argument("--ship", metavar="URL", help="copy the votes into the PostgreSQL "
                      "database URL (libpq string or postgresql:// URI, no password in it; "
                      "'' to stop shipping)")


def choose(args, old):
    url = args.ship if args.ship is not None else old.get("ship", "")
    if PASSWORD.search(url):
        raise layout.FarmError("--ship carries a password, which anyone could read in ps: "
                               "put it in ~/.pgpass or DIR/.pgpass (mode 600) instead")
    if "\n" in url:
        raise layout.FarmError("--ship is one line")
    return url


def url(farm):
    return farm.settings.get("ship", "")


def ships(farm):
    """Whether this machine runs a shipper: a front without lines has nothing to ship, and
    uses the database only for its status."""
    return bool(url(farm)) and farm.line_count > 0


def executable(farm):
    return farm.settings.get("quorvane") or layout.default_executable()


def program(farm):
    exe = executable(farm)
    return processes.Program("shipper", farm.folder,
                             [exe, "--ship", url(farm), farm.pool_file()], exe,
                             farm.path("shipper.log"), farm.path("shipper.log"),
                             user=farm.settings.get("user", ""), env=environment(farm))


def environment(farm):
    """DIR/.pgpass for the password, as the unit names it: named even before it exists, as
    libpq reads it at every connection, so one made after start is used at the next try."""
    env = dict(os.environ)
    env.setdefault("PGPASSFILE", farm.path(".pgpass"))
    return env


def unit_text(value):
    """A value inside a unit's quoted ExecStart word: systemd expands % and $."""
    return value.replace("%", "%%").replace("$", "$$").replace("\\", "\\\\").replace('"', '\\"')


def write_unit(farm):
    path = farm.path("quorvane-ship.service")
    if not ships(farm):
        if os.path.exists(path):
            os.remove(path)
        return
    values = layout.values_of(farm)
    values.update({"QUORVANE": unit_text(executable(farm)), "SHIP": unit_text(url(farm)),
                   "POOL": unit_text(farm.pool_file())})
    layout.write_file(path, layout.fill_template("quorvane-ship.service.in", values))


def masked(text):
    return re.sub(r"(password\s*=\s*)\S+", r"\1****", text)


def status_rows(farm):
    """(rows for the status table, whether the shipper runs); no rows without --ship."""
    if not ships(farm):
        return [], True
    pid = program(farm).pid()
    rows = [("shipper", masked(url(farm)), "running (pid %d)" % pid if pid else "stopped",
             "", "")]
    return rows, pid is not None


def check_lines(farm):
    """What `quorvane --ship --check` says: the pool's votes not in the database yet (with
    the time the last one there was read) and the database's count of every machine; and
    whether the database answered it."""
    pools = [farm.pool_file()] if farm.line_count else []
    try:
        result = subprocess.run([executable(farm), "--ship", "--check", url(farm)] + pools,
                                capture_output=True, text=True, timeout=30, cwd=farm.folder,
                                env=environment(farm))
    except (OSError, subprocess.TimeoutExpired) as error:
        return ["database: cannot be asked (%s)" % error], False
    said = result.stdout.splitlines() or result.stderr.strip().splitlines()[-1:]
    if not pools:
        # A front without lines ships nothing of its own: only the database's count.
        said = [line for line in said if line.startswith("database ")] or said
    return said, result.returncode == 0
