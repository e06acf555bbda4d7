#pragma once
// A farm as an operator makes one: `tools/farm init` into a folder of the test's own, with
// short prompts, then `tools/farm start`. Every program the farm started is ended by its PID
// when the fixture goes, whatever the test did.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace e2e {

// The live processes of process group `group`: tools/farm starts each program as a group of
// its own, so a program with what it started.
std::vector<pid_t> ProcessGroup(pid_t group);

// A loopback address of this test's own (127.x.y.1), so that its fixed ports meet nobody.
std::string OwnLoopbackAddress();

class FarmFolder {
 public:
  // `initArgs` follow `tools/farm init DIR`; `wrapper` goes before every tools/farm command
  // (e.g. `ip netns exec NS`).
  FarmFolder(const peers::TempFolder& folder, const std::string& name,
             const std::vector<std::string>& initArgs,
             const std::vector<std::string>& wrapper = {});
  ~FarmFolder();

  std::string Path() const { return path_; }
  // Runs `tools/farm COMMAND DIR`: its exit status, its output in `said`.
  int Run(const std::string& command, std::string* said = nullptr) const;
  // `tools/farm start`; `said` tells what it (and a failed init) said.
  bool Start(std::string* said) const;
  // The PID of line `number` (1 is the first), 0 when it does not run.
  pid_t LinePid(int number) const;
  // The line's log so far (its console output).
  std::string LineLog(int number) const;
  std::string Pool() const;
  // `tools/farm status` until its row for `address` ends with "front: <state>", or the deadline.
  bool WaitForFrontView(const std::string& address, const std::string& state,
                        int seconds = 15) const;

 private:
  std::string path_;
  std::vector<std::string> wrapper_;
  std::string initFailure_;
};

// A caller who waits `holdMs` after the answer, votes `digit` by SIP INFO and is hung up on;
// `sdp` is its offer (peers::sipp::OfferAll() on loopback).
std::string VoteScenario(int holdMs, int digit, const std::string& sdp);
// How many lines of `text` are exactly `line`.
int CountLines(const std::string& text, const std::string& line);

// 8 kHz prompts of a few tenths of a second, written where init finds them (it keeps them).
void WriteShortPrompts(const std::string& farmPath);

}  // namespace e2e
