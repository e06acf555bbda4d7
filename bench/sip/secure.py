"""The cost of a call with its signalling over TLS and its media in SRTP (keyed by SDES):
Quorvane with transport=tls and media_encryption=require, and baresip with srtp-mand, each
called by a baresip of its own over TLS with SRTP, side by side. Only the callees' CPU is
counted; their certificates come from a CA the run makes with openssl. And the same over UDP
with DTLS-SRTP: Quorvane with srtp_keying=dtls, baresip with dtls_srtp."""

import os
import subprocess
import time

import callees
import procstat
import prompts
from sipp import free_port

ENCRYPTED = "SRTP is Enabled"  # what baresip says once both ends have keys
DTLS_ENCRYPTED = "DTLS-SRTP complete"  # ... and once its DTLS handshake has them
DTLS_CONFIG = "module dtls_srtp.so\n"
ENDED = "terminated (duration"


def openssl(folder, args):
    subprocess.run(["openssl"] + args, cwd=folder, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)


class TestCa:
    """A CA of the run's own that signs certificates for 127.0.0.1."""

    def __init__(self, folder):
        self.folder = folder
        self.certificate = os.path.join(folder, "ca.pem")
        self.key = os.path.join(folder, "ca.key")
        openssl(folder, ["req", "-x509", "-newkey", "ec", "-pkeyopt",
                         "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                         "/CN=bench CA", "-keyout", self.key, "-out", self.certificate])
        with open(os.path.join(folder, "san.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")

    def sign(self, name):
        """(certificate, key, both in one file as baresip takes them)."""
        base = os.path.join(self.folder, name)
        openssl(self.folder, ["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-subj", "/CN=" + name, "-keyout", base + ".key",
                              "-out", base + ".csr"])
        openssl(self.folder, ["x509", "-req", "-in", base + ".csr", "-CA", self.certificate,
                              "-CAkey", self.key, "-CAcreateserial", "-days", "2", "-extfile",
                              os.path.join(self.folder, "san.ext"), "-out", base + ".pem"])
        with open(base + "-both.pem", "w") as both:
            for part in (".pem", ".key"):
                with open(base + part) as f:
                    both.write(f.read())
        return base + ".pem", base + ".key", base + "-both.pem"


def baresip_tls(ca, both):
    return "sip_certificate %s\nsip_cafile %s\nmodule srtp.so\n" % (both, ca.certificate)


def folder_in(work, name):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    return folder


def quorvane_callee(folder, executable, prompt_seconds, line_settings):
    """Quorvane with a greeting of `prompt_seconds` and a short goodbye, its line so set."""
    welcome = os.path.join(folder, "welcome.wav")
    bye = os.path.join(folder, "end.wav")
    prompts.write_wave(welcome, prompts.sweep(prompt_seconds, 300, 3400, seed=1))
    prompts.write_wave(bye, prompts.sweep(0.5, 2500, 600, seed=2))
    return callees.Quorvane(folder, executable, welcome, bye, timeout_seconds=1,
                            line_settings=line_settings)


def secure_calls(executable, work, prompt_seconds, with_baresip):
    """One call to each callee, side by side: {name: cost}, and notes of what went wrong."""
    ca = TestCa(folder_in(work, "certificates"))
    silence = os.path.join(work, "certificates", "silence.wav")
    prompts.write_wave(silence, [0] * 8000 * (prompt_seconds + 40))
    subjects = []
    notes = []
    try:
        certificate, key, _ = ca.sign("quorvane")
        tls_port = free_port(tcp=True)
        quorvane = quorvane_callee(
            folder_in(work, "quorvane-tls"), executable, prompt_seconds,
            "transport=tls\ntls_port=%d\ntls_certificate=%s\ntls_key=%s\n"
            "tls_ca=%s\nmedia_encryption=require\n" % (tls_port, certificate, key, ca.certificate))
        subjects.append(("Quorvane", quorvane, "sip:poll@127.0.0.1:%d;transport=tls" % tls_port))
        if with_baresip:
            folder = folder_in(work, "baresip-tls")
            speak = os.path.join(folder, "welcome.wav")
            prompts.write_wave(speak, prompts.sweep(prompt_seconds, 300, 3400, seed=1))
            _, _, both = ca.sign("baresip")
            callee = callees.Baresip(folder, speak, baresip_tls(ca, both),
                                     ";answermode=auto;mediaenc=srtp-mand")
            subjects.append(("baresip", callee,
                             "sip:poll@127.0.0.1:%d;transport=tls" % (callee.sip_port + 1)))
        return measure(subjects, silence, work, prompt_seconds, notes, "TLS and SRTP", ENCRYPTED,
                       lambda name: (baresip_tls(ca, ca.sign("caller-" + name)[2]),
                                     ";mediaenc=srtp-mand")), notes
    finally:
        for _, callee, _ in subjects:
            callee.stop()


def dtls_calls(executable, work, prompt_seconds, with_baresip):
    """As secure_calls, over UDP with DTLS-SRTP."""
    silence = os.path.join(work, "dtls-silence.wav")
    prompts.write_wave(silence, [0] * 8000 * (prompt_seconds + 40))
    subjects = []
    notes = []
    try:
        quorvane = quorvane_callee(folder_in(work, "quorvane-dtls"), executable, prompt_seconds,
                                   "media_encryption=require\nsrtp_keying=dtls\n")
        subjects.append(("Quorvane", quorvane, "sip:poll@127.0.0.1:%d" % quorvane.sip_port))
        if with_baresip:
            folder = folder_in(work, "baresip-dtls")
            speak = os.path.join(folder, "welcome.wav")
            prompts.write_wave(speak, prompts.sweep(prompt_seconds, 300, 3400, seed=1))
            callee = callees.Baresip(folder, speak, DTLS_CONFIG,
                                     ";answermode=auto;mediaenc=dtls_srtp")
            subjects.append(("baresip", callee, "sip:poll@127.0.0.1:%d" % callee.sip_port))
        return measure(subjects, silence, work, prompt_seconds, notes, "DTLS-SRTP",
                       DTLS_ENCRYPTED, lambda name: (DTLS_CONFIG, ";mediaenc=dtls_srtp")), notes
    finally:
        for _, callee, _ in subjects:
            callee.stop()


def measure(subjects, silence, work, prompt_seconds, notes, what, encrypted, caller_setup):
    """`caller_setup(name)`: the config lines and account parameters of that callee's caller."""
    callers = []
    try:
        for name, callee, uri in subjects:
            config, account = caller_setup(name)
            window = procstat.CpuWindow(callee.pid, time.monotonic)
            caller = callees.Baresip(folder_in(work, "caller-%s-%s" % (what, name)), silence,
                                     config, account, commands=["/dial " + uri])
            callers.append((name, caller, window))
        costs = {}
        deadline = time.monotonic() + prompt_seconds + 60
        waiting = list(callers)
        while waiting and time.monotonic() < deadline:
            for call in list(waiting):
                name, caller, window = call
                if ENDED in caller.output():
                    costs[name] = window.finish()
                    waiting.remove(call)
            time.sleep(0.05)
        for name, caller, _ in callers:
            if name not in costs:
                notes.append("%s: the call to %s did not end\n%s"
                             % (what, name, caller.diagnostics()))
            elif encrypted not in caller.output():
                del costs[name]
                notes.append("%s: the call to %s was not encrypted\n%s"
                             % (what, name, caller.diagnostics()))
        return costs
    finally:
        for _, caller, _ in callers:
            caller.stop()
