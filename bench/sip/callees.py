"""The two callees the benchmark measures, each in a folder of its own on loopback:
Quorvane's console front end, and baresip as an auto-answering phone that speaks a WAVE
file (its aufile source) into every call."""

import os
import shutil
import signal
import subprocess
import time

from sipp import free_port, free_port_run


class Callee:
    name = ""

    def __init__(self, folder):
        self.folder = folder
        self.process = None
        self.sip_port = 0

    @property
    def pid(self):
        return self.process.pid

    def output(self):
        try:
            with open(os.path.join(self.folder, self.name + ".out"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def _start(self, argv, ready_text, timeout=15):
        self.out = open(os.path.join(self.folder, self.name + ".out"), "w")
        self.err = open(os.path.join(self.folder, self.name + ".err"), "w")
        self.process = subprocess.Popen(argv, cwd=self.folder, stdout=self.out, stderr=self.err,
                                        stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if ready_text in self.output():
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("%s did not start:\n%s" % (self.name, self.diagnostics()))

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()
        self.err.close()

    def diagnostics(self):
        text = self.output()[-4000:]
        try:
            with open(os.path.join(self.folder, self.name + ".err"), errors="replace") as f:
                text += "\nstandard error:\n" + f.read()[-4000:]
        except OSError:
            pass
        return text


class Quorvane(Callee):
    name = "quorvane"

    def __init__(self, folder, executable, welcome, bye, timeout_seconds, options=3,
                 line_settings=""):
        super().__init__(folder)
        exe = os.path.join(folder, "quorvane")
        shutil.copy(executable, exe)
        self.sip_port = free_port()
        rtp = free_port_run(200)
        with open(os.path.join(folder, "lines.ini"), "w") as f:
            f.write("[poll]\ntype=sip\nlisten=127.0.0.1:%d\nrtp_ports=%d-%d\n%s"
                    % (self.sip_port, rtp, rtp + 198, line_settings))
        os.chmod(os.path.join(folder, "lines.ini"), 0o600)
        with open(os.path.join(folder, "quorvane.INI"), "w") as f:
            f.write("[main]\nwelcome=%s\nbye=%s\ntimeout=%d\npoolfile=%s\noptions=%d\ndevice=0\n"
                    % (welcome, bye, timeout_seconds, self.pool_path(), options))
        self._start([exe, "--console"], "Starting monitoring thread.")

    def pool_path(self):
        return os.path.join(self.folder, "pool.txt")

    def pool(self):
        try:
            with open(self.pool_path(), "rb") as f:
                return f.read()
        except OSError:
            return b""


BARESIP_CONFIG = """poll_method epoll
sip_listen 127.0.0.1:{sip_port}
audio_player aubridge,bench
audio_alert aubridge,bench
audio_source aufile,{speak}
audio_srate 8000
audio_channels 1
module_path /usr/lib/baresip/modules
{extra}module g711.so
module aufile.so
module aubridge.so
module account.so
module menu.so
"""


class Baresip(Callee):
    name = "baresip"

    def __init__(self, folder, speak, extra_config="", account_params=";answermode=auto",
                 commands=()):
        """`extra_config`: lines of its config; `account_params`: of its account;
        `commands`: what it does once it is ready ("/dial URI")."""
        super().__init__(folder)
        config = os.path.join(folder, "baresip")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "accounts"), "w") as f:
            f.write("<sip:poll@127.0.0.1>;regint=0;audio_codecs=PCMU%s\n" % account_params)
        with open(os.path.join(config, "contacts"), "w") as f:
            f.write("")
        # It listens on its SIP port over UDP and TCP, and on the next one over TLS; another
        # program on the machine may take one between the look and the bind.
        for attempt in range(3):
            self.sip_port = free_port_run(2, tcp=True)
            with open(os.path.join(config, "config"), "w") as f:
                f.write(BARESIP_CONFIG.format(sip_port=self.sip_port, speak=speak,
                                              extra=extra_config))
            argv = ["baresip", "-f", config]
            for command in commands:
                argv += ["-e", command]
            try:
                self._start(argv, "baresip is ready.")
                return
            except RuntimeError:
                self.stop()
                if attempt == 2 or "Address already in use" not in self.diagnostics():
                    raise
