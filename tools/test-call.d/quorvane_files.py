"""Quorvane's own files as test-call reads them: the settings, lines.ini, the prompts and
the pool file."""
import os
import struct
import sys

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fail(message):
    print("test-call: " + message, file=sys.stderr)
    sys.exit(2)


def read_ini(path):
    """Sections in file order, names and keys case-insensitive, as Quorvane reads them: a
    leading byte-order mark is skipped, and 8-bit values stay the bytes they are, so a path
    in them names the same file."""
    sections = []
    current = None
    if not os.path.isfile(path):  # a named pipe would hold the open
        fail("%s is not a regular file" % path)
    with open(path, encoding="utf-8-sig", errors="surrogateescape") as ini:
        for raw in ini:
            line = raw.strip()
            if not line or line[0] in ";#":
                continue
            if line.startswith("[") and "]" in line:
                current = (line[1:line.index("]")].strip(), {})
                sections.append(current)
            elif "=" in line and current is not None:
                key, value = line.split("=", 1)
                current[1].setdefault(key.strip().lower(), value.strip())
    return sections


def section(sections, name):
    for found, keys in sections:
        if found.lower() == name.lower():
            return keys
    return {}


def default_settings_file():
    # Installed: tools/ sits beside the executable. In the source tree: build/quorvane.
    beside = os.path.join(TOOLS, "..", "quorvane")
    if os.path.exists(beside):
        return os.path.normpath(beside + ".INI")
    return os.path.normpath(os.path.join(TOOLS, "..", "build", "quorvane.INI"))


def wave_seconds(path):
    """The length of a WAVE file from its header, or None."""
    if not os.path.isfile(path):
        return None
    try:
        with open(path, "rb") as wav:
            data = wav.read()
    except OSError:
        return None
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None
    at, byte_rate = 12, 0
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = at + 8
        if chunk == b"fmt " and size >= 16:
            byte_rate = struct.unpack_from("<I", data, body + 8)[0]
        elif chunk == b"data":
            size = len(data) - body if size == 0 or body + size > len(data) else size
            return size / byte_rate if byte_rate else None
        at = body + size + (size & 1)
    return None


def line_keys(lines_ini, device):
    """The keys of line `device` of lines.ini; none for the default line without one."""
    if os.path.exists(lines_ini):
        sections = read_ini(lines_ini)
        if 0 <= device < len(sections):
            return sections[device][1]
    return {}


def line_address(lines_ini, device):
    """host:port where line `device` of lines.ini listens (the default line without one)."""
    listen = line_keys(lines_ini, device).get("listen") or "127.0.0.1:5060"
    host, _, port = listen.rpartition(":") if ":" in listen else (listen, "", "5060")
    if host in ("0.0.0.0", ""):
        host = "127.0.0.1"
    return host, int(port or 5060)


class Poll:
    """What the settings file says about the poll, and the pool file's length before the call."""

    def __init__(self, settings_file, pool_file):
        self.settings_file = settings_file
        main = {}
        if settings_file and os.path.exists(settings_file):
            main = section(read_ini(settings_file), "main")
        elif not pool_file:
            fail("no settings file %s: start Quorvane once so that it writes one, "
                 "or give --settings FILE or --pool FILE" % settings_file)
        folder = os.path.dirname(os.path.abspath(settings_file)) if settings_file else "."
        if pool_file:
            self.pool = os.path.abspath(pool_file)
        elif main.get("poolfile"):
            self.pool = os.path.join(folder, main["poolfile"])
        else:
            fail("%s names no poolfile; give --pool FILE" % settings_file)
        if os.path.exists(self.pool) and not os.path.isfile(self.pool):
            # Quorvane writes no vote there, and reading a named pipe would wait for ever.
            fail("the pool file %s is not a regular file" % self.pool)
        self.options = to_int(main.get("options"))
        self.timeout = to_int(main.get("timeout"))
        self.device = to_int(main.get("device")) or 0
        self.greeting = wave_seconds(main.get("welcome", ""))
        self.goodbye = wave_seconds(main.get("bye", ""))
        self.lines_ini = os.path.join(folder, "lines.ini")
        self.offset = self.size()

    def size(self):
        try:
            return os.path.getsize(self.pool)
        except OSError:
            return 0

    def new_lines(self):
        if not os.path.isfile(self.pool):
            return []
        try:
            with open(self.pool, "rb") as pool:
                if self.size() >= self.offset:
                    pool.seek(self.offset)
                text = pool.read().decode("utf-8", "replace")
        except OSError:
            return []
        return [line for line in text.split("\r\n") if line]


def to_int(text):
    try:
        return int(text)
    except (TypeError, ValueError):
        return None
