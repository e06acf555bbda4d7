#include "FarmFolder.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "QuorvaneConsole.h"
#include "Sipp.h"

namespace e2e {

namespace {

using namespace std::chrono_literals;

std::vector<pid_t> PidsIn(const std::string& farm) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(farm, error)) {
    if (entry.path().extension() != ".pid") continue;
    std::ifstream in(entry.path());
    pid_t pid = 0;
    if (in >> pid && pid > 0) pids.push_back(pid);
  }
  return pids;
}

bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  return paren != std::string::npos && text.size() > paren + 2 && text[paren + 2] != 'Z';
}

}  // namespace

std::vector<pid_t> ProcessGroup(pid_t group) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = peers::ReadFile(entry.path().string() + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string state;
    pid_t parent = 0, pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp == group && state != "Z") found.push_back(std::stoi(name));
  }
  return found;
}

std::string OwnLoopbackAddress() {
  std::random_device seed;
  std::uniform_int_distribution<int> byte(16, 250);
  return "127." + std::to_string(byte(seed)) + "." + std::to_string(byte(seed)) + ".1";
}

std::string VoteScenario(int holdMs, int digit, const std::string& sdp) {
  using namespace peers::sipp;
  return Scenario(SendInvite(sdp) + ExpectAnswer() + SendAck() + Pause(holdMs) +
                  SendInfo("application/dtmf-relay",
                           "Signal=" + std::to_string(digit) + "\n      Duration=200") +
                  ExpectOk() + ExpectBye());
}

int CountLines(const std::string& text, const std::string& line) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string each; std::getline(lines, each);) count += each == line;
  return count;
}

void WriteShortPrompts(const std::string& farmPath) {
  std::filesystem::create_directories(farmPath);
  for (const auto& [name, samples] : {std::pair{"welcome.wav", Sweep(0.8, 300, 1200, 9000)},
                                      std::pair{"end.wav", Sweep(0.5, 2500, 1500, 9000)}}) {
    std::vector<std::uint8_t> bytes = WaveFile8k(samples);
    std::ofstream(farmPath + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
}

FarmFolder::FarmFolder(const peers::TempFolder& folder, const std::string& name,
                       const std::vector<std::string>& initArgs,
                       const std::vector<std::string>& wrapper)
    : path_(folder.File(name)), wrapper_(wrapper) {
  // As root, the farm runs as a user of its own, which must reach the farm in the test's folder.
  ::chmod(folder.Path().c_str(), 0711);
  WriteShortPrompts(path_);
  std::vector<std::string> argv = wrapper_;
  argv.insert(argv.end(), {QUORVANE_FARM_TOOL, "init", path_, "--quorvane", QUORVANE_EXECUTABLE,
                           "--timeout", "10"});
  argv.insert(argv.end(), initArgs.begin(), initArgs.end());
  peers::ChildProcess init(name + "-init", argv, folder.Path());
  if (init.Wait(30s) != 0) initFailure_ = "tools/farm init: " + init.Output() + init.Errors();
}

bool FarmFolder::Start(std::string* said) const {
  int status = Run("start", said);
  *said = initFailure_ + *said;
  return status == 0;
}

FarmFolder::~FarmFolder() {
  Run("stop");
  for (pid_t pid : PidsIn(path_)) {
    if (Alive(pid)) ::kill(pid, SIGKILL);
    // What a front killed alone left: its group's processes that run a program of this farm.
    for (pid_t left : ProcessGroup(pid)) {
      std::string argv = peers::ReadFile("/proc/" + std::to_string(left) + "/cmdline");
      if (argv.find(path_ + "/") != std::string::npos) ::kill(left, SIGKILL);
    }
  }
}

int FarmFolder::Run(const std::string& command, std::string* said) const {
  std::vector<std::string> argv = wrapper_;
  argv.insert(argv.end(), {QUORVANE_FARM_TOOL, command, path_});
  peers::ChildProcess tool("farm-" + command, argv, path_);
  std::optional<int> status = tool.Wait(90s);
  if (said) *said = tool.Output() + tool.Errors();
  return status.value_or(-1);
}

pid_t FarmFolder::LinePid(int number) const {
  std::ifstream in(path_ + "/lines/" + std::to_string(number) + "/quorvane.pid");
  pid_t pid = 0;
  return in >> pid && Alive(pid) ? pid : 0;
}

std::string FarmFolder::LineLog(int number) const {
  return peers::ReadFile(path_ + "/lines/" + std::to_string(number) + "/quorvane.log");
}

std::string FarmFolder::Pool() const { return peers::ReadFile(path_ + "/pool.txt"); }

bool FarmFolder::WaitForFrontView(const std::string& address, const std::string& state,
                                  int seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string said;
    Run("status", &said);
    std::istringstream rows(said);
    for (std::string row; std::getline(rows, row);) {
      if (row.find(" " + address + " ") != std::string::npos && row.ends_with("front: " + state)) {
        return true;
      }
    }
    std::this_thread::sleep_for(300ms);
  }
  return false;
}

}  // namespace e2e
