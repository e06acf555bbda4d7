#pragma once
// A line unit's command run by hand as systemd would run it, and the scheduling a line has.
#include <sys/types.h>

#include <string>

#include "ChildProcess.h"

namespace e2e {

// Whether a process of ours may take SCHED_FIFO at `priority`: asked of a child, which ends.
bool SystemGrantsRealtime(int priority);
// The ExecStart= command of a unit file's text as systemd runs it ($$ a dollar, %i
// `instance`; its quoting is then the shell's); empty without one.
std::string UnitCommand(const std::string& unitText, const std::string& instance);
// Until the line says its monitoring thread runs, it ends, or 15 s pass: whether it said so.
bool WaitForLineStart(peers::ChildProcess& line);
// "SCHED_FIFO 7", "SCHED_OTHER 0": a process's or thread's policy and priority; empty once
// it has ended.
std::string SchedulingOf(pid_t id);
// What SchedulingOf says of a line that asked for realtime `priority`, granted or not.
std::string ExpectedScheduling(bool granted, int priority);

}  // namespace e2e
