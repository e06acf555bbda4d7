"""What a process costs: CPU time from the kernel's process CPU clock (the count behind
/proc/PID/stat, in nanoseconds, ended threads included), peak resident memory and the
threads' run times and wake-ups from /proc."""

import os
import time


def cpu_ns(pid):
    """CPU time of the whole process, its ended threads included: the kernel's process CPU
    clock (what clock_getcpuclockid gives), in nanoseconds."""
    return time.clock_gettime_ns(((~pid) << 3) | 2)  # CPUCLOCK_SCHED, process-wide


class CpuWindow:
    """CPU time over a stretch of wall time."""

    def __init__(self, pid, clock):
        self.pid = pid
        self.clock = clock
        self.start_wall = clock()
        self.start_cpu = cpu_ns(pid)

    def finish(self):
        wall = self.clock() - self.start_wall
        cpu = (cpu_ns(self.pid) - self.start_cpu) / 1e9
        return {"wall": wall, "cpu": cpu, "per_second": cpu / wall}


def peak_rss_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def thread_snapshot(pid):
    """tid -> (name, run time ns, context switches) of each live thread."""
    threads = {}
    base = "/proc/%d/task" % pid
    try:
        tids = os.listdir(base)
    except OSError:
        return threads
    for tid in tids:
        try:
            with open("%s/%s/comm" % (base, tid)) as f:
                name = f.read().strip()
            with open("%s/%s/schedstat" % (base, tid)) as f:
                runtime = int(f.read().split()[0])
            switches = 0
            with open("%s/%s/status" % (base, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            threads[tid] = (name, runtime, switches)
        except (OSError, ValueError, IndexError):
            pass
    return threads


def thread_rates(before, after, seconds):
    """Per thread alive at both snapshots: (tid, name, CPU ms per s, switches per s)."""
    rates = []
    for tid in sorted(after, key=int):
        if tid in before:
            name, runtime, switches = after[tid]
            rates.append((tid, name, (runtime - before[tid][1]) / 1e6 / seconds,
                          (switches - before[tid][2]) / seconds))
    return rates
