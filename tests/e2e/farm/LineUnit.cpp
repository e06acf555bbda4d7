#include "LineUnit.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

namespace e2e {

namespace {

const char kStarted[] = "Starting monitoring thread.";

std::string Scheduling(int policy, int priority) {
  return std::string(policy == SCHED_FIFO    ? "SCHED_FIFO"
                     : policy == SCHED_OTHER ? "SCHED_OTHER"
                                             : "policy " + std::to_string(policy)) +
         " " + std::to_string(priority);
}

}  // namespace

bool SystemGrantsRealtime(int priority) {
  const pid_t child = ::fork();
  if (child == 0) {
    const sched_param param{priority};
    ::_exit(::sched_setscheduler(0, SCHED_FIFO, &param) == 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string UnitCommand(const std::string& unitText, const std::string& instance) {
  std::istringstream unit(unitText);
  std::string command;
  for (std::string row; std::getline(unit, row);)
    if (row.rfind("ExecStart=", 0) == 0) command = row.substr(std::strlen("ExecStart="));
  for (auto [from, to] : {std::pair<std::string, std::string>{"$$", "$"}, {"%i", instance}}) {
    for (auto at = command.find(from); at != std::string::npos; at = command.find(from, at + 1))
      command.replace(at, from.size(), to);
  }
  return command;
}

bool WaitForLineStart(peers::ChildProcess& line) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (line.Output().find(kStarted) == std::string::npos && line.Running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return line.Output().find(kStarted) != std::string::npos;
}

std::string SchedulingOf(pid_t id) {
  sched_param param{};
  const int policy = ::sched_getscheduler(id);
  if (policy < 0 || ::sched_getparam(id, &param) != 0) return {};
  return Scheduling(policy, param.sched_priority);
}

std::string ExpectedScheduling(bool granted, int priority) {
  return granted ? Scheduling(SCHED_FIFO, priority) : Scheduling(SCHED_OTHER, 0);
}

}  // namespace e2e
