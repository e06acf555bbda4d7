// A farm of lines behind Kamailio on loopback, as `tools/farm` writes and starts it: SIPp
// callers reach the front's one address and each is answered by a free line.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "FarmFolder.h"
#include "Kamailio.h"
#include "LineUnit.h"
#include "RtpReceiver.h"
#include "Sipp.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using namespace peers::sipp;

constexpr std::uint16_t kFrontPort = 5060;

std::string Vote(int holdMs, int digit) { return VoteScenario(holdMs, digit, OfferAll()); }

std::string Busy() {
  return Scenario(SendInvite(OfferAll()) + ExpectAnswer(486) + SendAckForFailure());
}

int Count(const std::string& text, const std::string& line) { return CountLines(text, line); }

// How many lines of `text` end with `suffix`.
int CountSuffix(const std::string& text, const std::string& suffix) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string each; std::getline(lines, each);) count += each.ends_with(suffix);
  return count;
}

class FarmTest : public ::testing::Test {
 protected:
  void StartFarm(int lines, const std::vector<std::string>& more = {}) {
    if (!peers::Kamailio::Installed()) GTEST_SKIP() << "kamailio is not installed";
    std::vector<std::string> args{"--lines",  std::to_string(lines),
                                  "--listen", address_ + ":" + std::to_string(kFrontPort),
                                  "--allow",  "127.0.0.1"};
    args.insert(args.end(), more.begin(), more.end());
    farm_ = std::make_unique<FarmFolder>(folder_, "farm", args);
    ASSERT_TRUE(farm_->Start(&started_)) << started_;
  }
  // From 127.0.0.1, which the lines let call them directly besides the front.
  std::unique_ptr<peers::Sipp> Call(const std::string& caller, const std::string& scenario,
                                    std::uint16_t port = kFrontPort,
                                    const std::string& from = "127.0.0.1") {
    return std::make_unique<peers::Sipp>(
        folder_, caller, scenario, port,
        std::map<std::string, std::string>{{"caller", caller},
                                           {"rtp_port", std::to_string(rtp_.Port())}},
        from, address_);
  }
  void ExpectSucceeded(peers::Sipp& sipp) {
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Diagnostics() << Logs();
  }
  bool WaitForRings(int line, int count) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Count(farm_->LineLog(line), "Ringing...") < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  std::string Logs() const {
    std::string said;
    farm_->Run("status", &said);
    return "\n" + said + peers::ReadFile(farm_->Path() + "/kamailio.log").substr(0, 3000);
  }
  std::string LineAddress(int line) const {
    return address_ + ":" + std::to_string(kFrontPort + line);
  }

  peers::TempFolder folder_;
  std::string started_;  // what the farm's start said
  std::string address_ = OwnLoopbackAddress();
  peers::RtpReceiver rtp_;
  std::unique_ptr<FarmFolder> farm_;
};

TEST_F(FarmTest, CallersAtOnceAreEachAnsweredByALineAndEachVoteIsPooledOnce) {
  StartFarm(3);
  std::vector<std::unique_ptr<peers::Sipp>> callers;
  for (int i = 1; i <= 3; ++i) callers.push_back(Call("30" + std::to_string(i), Vote(1500, i)));
  for (auto& caller : callers) ExpectSucceeded(*caller);
  std::string pool = farm_->Pool();
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Count(pool, "30" + std::to_string(i) + "," + std::to_string(i) + "\r"), 1) << pool;
    EXPECT_EQ(Count(farm_->LineLog(i), "Ringing..."), 1) << Logs();
  }
  EXPECT_EQ(pool.size(), 3 * std::string("301,1\r\n").size()) << pool;
  // Anyone else reaches the poll through the front only.
  auto stranger =
      Call("399", Scenario(SendInvite(OfferAll()) + ExpectAnswer(403) + SendAckForFailure()),
           kFrontPort + 1, "127.0.0.2");
  ExpectSucceeded(*stranger);
  std::string said;
  EXPECT_EQ(farm_->Run("status", &said), 0) << said;
  EXPECT_NE(said.find("pool.txt: 3 votes"), std::string::npos) << said;
}

// The local addresses of the UDP sockets that process `pid` holds, as /proc/net/udp{,6}
// write them ("0100007F:13C5"; all zeros before the colon is every address).
std::vector<std::string> UdpSocketsOf(pid_t pid) {
  std::set<std::string> inodes;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : std::filesystem::directory_iterator(fds)) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<std::string> found;
  for (const char* table : {"/net/udp", "/net/udp6"}) {
    std::istringstream rows(peers::ReadFile("/proc/" + std::to_string(pid) + table));
    std::string row;
    std::getline(rows, row);  // the heading
    while (std::getline(rows, row)) {
      std::istringstream fields(row);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (inodes.count(inode)) found.push_back(local);
    }
  }
  return found;
}

// A farm's line holds its own SIP address only: no socket on a port of the kernel's choosing
// on every address (a name lookup's), which could be another line's port.
TEST_F(FarmTest, ALineHoldsNoSocketOnEveryAddress) {
  StartFarm(1);
  const pid_t line = farm_->LinePid(1);
  ASSERT_GT(line, 0);
  std::vector<std::string> sockets = UdpSocketsOf(line);
  ASSERT_EQ(sockets.size(), 1u) << ::testing::PrintToString(sockets);
  const std::string address = sockets[0].substr(0, sockets[0].find(':'));
  EXPECT_NE(address.find_first_not_of('0'), std::string::npos) << sockets[0];
  char port[8];
  std::snprintf(port, sizeof port, ":%04X", kFrontPort + 1);
  EXPECT_TRUE(sockets[0].ends_with(port)) << sockets[0];
}

// Each thread of a line, also one started for a call, has the farm's realtime priority, which
// keeps the packets on time on a busy machine. Where the system does not grant it, start says
// so and the line runs as usual.
TEST_F(FarmTest, LinesRunAtTheFarmsRealtimePriorityOrStartSaysWhyNot) {
  StartFarm(1, {"--priority", "7"});
  const pid_t line = farm_->LinePid(1);
  ASSERT_GT(line, 0);
  const bool granted = SystemGrantsRealtime(7);
  EXPECT_EQ(started_.find("without realtime priority 7") == std::string::npos, granted) << started_;
  const std::string tasks = "/proc/" + std::to_string(line) + "/task";
  auto threadNamed = [&](const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator(tasks))
      if (peers::ReadFile(task.path().string() + "/comm") == name + "\n") return true;
    return false;
  };
  auto call = Call("601", Vote(1500, 1));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!threadNamed("PlayWave") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(threadNamed("PlayWave")) << Logs();
  int threads = 0;
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    const pid_t tid = std::stoi(task.path().filename().string());
    const std::string scheduling = SchedulingOf(tid);
    if (scheduling.empty()) continue;  // it ended meanwhile
    EXPECT_EQ(scheduling, ExpectedScheduling(granted, 7)) << task.path();
    ++threads;
  }
  EXPECT_GE(threads, 4);
  ExpectSucceeded(*call);
  EXPECT_EQ(Count(farm_->Pool(), "601,1\r"), 1) << farm_->Pool();
}

// The unit's command line, run as systemd runs it ($$ a dollar, %i the instance; its quoting
// is the shell's here), starts the line at the farm's priority, or says why not and starts
// it all the same.
TEST_F(FarmTest, TheLineUnitStartsItsLineAtTheFarmsPriorityOrSaysWhyNot) {
  farm_ = std::make_unique<FarmFolder>(
      folder_, "farm",
      std::vector<std::string>{"--lines", "1", "--line-address", address_, "--line-port",
                               std::to_string(kFrontPort + 1), "--priority", "7"});
  const std::string command =
      UnitCommand(peers::ReadFile(farm_->Path() + "/quorvane@.service"), "1");
  ASSERT_FALSE(command.empty());
  peers::ChildProcess line("unit", {"/bin/sh", "-c", "exec " + command},
                           farm_->Path() + "/lines/1");
  ASSERT_TRUE(WaitForLineStart(line)) << command << "\n" << line.Output() << line.Errors();
  const bool granted = SystemGrantsRealtime(7);
  EXPECT_EQ(SchedulingOf(line.Pid()), ExpectedScheduling(granted, 7));
  EXPECT_EQ(line.Errors().find("without realtime priority 7") == std::string::npos, granted)
      << line.Errors();
}

TEST_F(FarmTest, ABusyLineIsSkippedAndOnlyAllLinesBusyGiveBusyHere) {
  StartFarm(2);
  auto held = Call("100", Vote(6000, 1), kFrontPort + 1);  // straight to line 1
  ASSERT_TRUE(WaitForRings(1, 1)) << Logs();
  // Round robin makes one of two calls in a row start at the busy line 1.
  for (const char* caller : {"201", "202"}) {
    auto sipp = Call(caller, Vote(100, 2));
    ExpectSucceeded(*sipp);
  }
  auto last = Call("203", Vote(2500, 3));
  ASSERT_TRUE(WaitForRings(2, 3)) << Logs();
  auto turnedAway = Call("204", Busy());
  ExpectSucceeded(*turnedAway);
  ExpectSucceeded(*last);
  ExpectSucceeded(*held);
  EXPECT_EQ(Count(farm_->LineLog(1), "Ringing..."), 1) << Logs();
  std::string pool = farm_->Pool();
  for (const char* vote : {"100,1\r", "201,2\r", "202,2\r", "203,3\r"})
    EXPECT_EQ(Count(pool, vote), 1) << vote << "\n" << pool;
  EXPECT_EQ(pool.find("204"), std::string::npos) << pool;
}

bool AnyAlive(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    std::string stat = peers::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat.empty() && stat.substr(stat.rfind(')') + 2, 1) != "Z") return true;
  }
  return false;
}

// Kamailio's children outlive a main process killed on its own, and keep answering on the
// front's port: status says so, start and stop end them, and a farm whose port another
// program holds does not start a front of its own beside it.
TEST_F(FarmTest, TheFrontsLeftoversAreShownAndEndedAndAForeignFrontIsNotJoined) {
  StartFarm(1);
  const pid_t front = std::stoi(peers::ReadFile(farm_->Path() + "/kamailio.pid"));
  const std::vector<pid_t> processes = ProcessGroup(front);
  ASSERT_GT(processes.size(), 1u);  // Kamailio's main process and its children
  ASSERT_EQ(::kill(front, SIGKILL), 0);
  std::string said;
  EXPECT_EQ(farm_->Run("status", &said), 3) << said;
  EXPECT_NE(said.find("processes left, answering"), std::string::npos) << said;

  FarmFolder other(folder_, "other",
                   {"--lines", "1", "--listen", address_ + ":" + std::to_string(kFrontPort),
                    "--line-port", std::to_string(kFrontPort + 10), "--allow", "127.0.0.1"});
  EXPECT_FALSE(other.Start(&said)) << said;
  EXPECT_NE(said.find("answers SIP, but no front of this farm runs"), std::string::npos) << said;

  ASSERT_TRUE(farm_->Start(&said)) << said;
  EXPECT_FALSE(AnyAlive(processes));
  EXPECT_EQ(farm_->Run("status", &said), 0) << said;
  EXPECT_EQ(other.Run("status", &said), 3) << said;
  EXPECT_NE(said.find("stopped, but another program answers there"), std::string::npos) << said;
  auto caller = Call("701", Vote(100, 1));
  ExpectSucceeded(*caller);
  EXPECT_EQ(Count(farm_->Pool(), "701,1\r"), 1) << farm_->Pool();

  const pid_t again = std::stoi(peers::ReadFile(farm_->Path() + "/kamailio.pid"));
  const std::vector<pid_t> running = ProcessGroup(again);
  ASSERT_EQ(::kill(again, SIGKILL), 0);
  ASSERT_EQ(farm_->Run("stop", &said), 0) << said;
  EXPECT_FALSE(AnyAlive(running)) << said;
  EXPECT_EQ(farm_->Run("status", &said), 3) << said;
  EXPECT_NE(said.find("front   " + address_ + ":5060  stopped\n"), std::string::npos) << said;
}

// The front tries no line after line, which tm's branches would cut short in a large farm: it
// knows which lines are in a call, also calls it never saw, from their answers to OPTIONS.
TEST_F(FarmTest, WithAllLinesButOneHeldTheFreeOneAnswersAndOnlyThenCallersHearBusy) {
  constexpr int kLines = 32;
  StartFarm(kLines);
  std::vector<std::unique_ptr<peers::Sipp>> held;
  for (int line = 1; line < kLines; ++line) {
    held.push_back(Call(std::to_string(1000 + line), Vote(9000, 1),
                        static_cast<std::uint16_t>(kFrontPort + line)));
  }
  for (int line = 1; line < kLines; ++line) ASSERT_TRUE(WaitForRings(line, 1)) << Logs();
  auto deadline = std::chrono::steady_clock::now() + 15s;
  std::string said;
  while (std::chrono::steady_clock::now() < deadline) {
    farm_->Run("status", &said);
    if (CountSuffix(said, "front: out") == kLines - 1) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(CountSuffix(said, "front: out"), kLines - 1) << said;

  auto first = Call("901", Vote(1500, 2));
  ASSERT_TRUE(WaitForRings(kLines, 1)) << Logs();
  std::vector<std::unique_ptr<peers::Sipp>> turnedAway;
  for (const char* caller : {"902", "903"}) turnedAway.push_back(Call(caller, Busy()));
  for (auto& caller : turnedAway) ExpectSucceeded(*caller);
  ExpectSucceeded(*first);
  for (auto& caller : held) ExpectSucceeded(*caller);
  std::string pool = farm_->Pool();
  EXPECT_EQ(Count(pool, "901,2\r"), 1) << pool;
  EXPECT_EQ(pool.find("902"), std::string::npos) << pool;
  EXPECT_EQ(pool.find("903"), std::string::npos) << pool;
  EXPECT_EQ(Count(farm_->LineLog(kLines), "Ringing..."), 1) << Logs();
}

TEST_F(FarmTest, ALineThatDiesIsSkippedAndTakesCallsAgainOnceItAnswers) {
  StartFarm(2);
  pid_t line1 = farm_->LinePid(1);
  ASSERT_GT(line1, 0);
  ASSERT_EQ(::kill(line1, SIGKILL), 0);
  for (const char* caller : {"401", "402"}) {
    auto sipp = Call(caller, Vote(100, 1));
    ExpectSucceeded(*sipp);
  }
  EXPECT_EQ(Count(farm_->LineLog(2), "Ringing..."), 2) << Logs();
  EXPECT_TRUE(farm_->WaitForFrontView(LineAddress(1), "out")) << Logs();

  std::string said;
  ASSERT_TRUE(farm_->Start(&said)) << said;
  ASSERT_TRUE(farm_->WaitForFrontView(LineAddress(1), "in")) << Logs();
  auto held = Call("500", Vote(3000, 3), kFrontPort + 2);  // straight to line 2
  ASSERT_TRUE(WaitForRings(2, 3)) << Logs();
  auto back = Call("403", Vote(100, 2));
  ExpectSucceeded(*back);
  ExpectSucceeded(*held);
  EXPECT_NE(farm_->LineLog(1).find("\n403\n"), std::string::npos) << Logs();
  std::string pool = farm_->Pool();
  for (const char* vote : {"401,1\r", "402,1\r", "403,2\r", "500,3\r"})
    EXPECT_EQ(Count(pool, vote), 1) << vote << "\n" << pool;
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

std::vector<std::string> LinesOf(const std::string& list) {
  std::vector<std::string> found;
  std::istringstream rows(list);
  for (std::string row; std::getline(rows, row);)
    if (!row.empty() && row[0] != '#') found.push_back(row);
  return found;
}

TEST_F(FarmTest, InitAgainResizesTheFarmAndKeepsItsPoolAndPrompts) {
  StartFarm(3);
  std::string path = farm_->Path();
  peers::TempFolder elsewhere;
  auto init = [&](const std::string& lines, std::string* said) {
    peers::ChildProcess tool("init", {QUORVANE_FARM_TOOL, "init", path, "--lines", lines},
                             elsewhere.Path());
    std::optional<int> status = tool.Wait(30s);
    *said = tool.Output() + tool.Errors();
    return status.value_or(-1);
  };
  std::string said;
  // Running lines are not taken away under their callers; a running farm grows.
  EXPECT_EQ(init("1", &said), 2) << said;
  EXPECT_NE(said.find("still run"), std::string::npos) << said;
  ASSERT_EQ(init("4", &said), 0) << said;
  ASSERT_TRUE(farm_->Start(&said)) << said;
  EXPECT_TRUE(farm_->WaitForFrontView(LineAddress(4), "in")) << Logs();
  ASSERT_EQ(farm_->Run("stop", &said), 0) << said;

  elsewhere.Write("votes", "111,1\r\n");
  std::filesystem::copy_file(elsewhere.File("votes"), path + "/pool.txt",
                             std::filesystem::copy_options::overwrite_existing);
  std::string welcome = peers::ReadFile(path + "/welcome.wav");
  ASSERT_EQ(init("1", &said), 0) << said;
  EXPECT_FALSE(std::filesystem::exists(path + "/lines/2"));
  EXPECT_EQ(LinesOf(peers::ReadFile(path + "/dispatcher.list")).size(), 1u);
  ASSERT_EQ(init("2", &said), 0) << said;
  EXPECT_EQ(peers::ReadFile(path + "/pool.txt"), "111,1\r\n");
  EXPECT_EQ(peers::ReadFile(path + "/welcome.wav"), welcome);
  EXPECT_EQ(LinesOf(peers::ReadFile(path + "/dispatcher.list")).size(), 2u);
  // The new line 2 has the farm's settings: its vote goes to the same pool file.
  ASSERT_TRUE(farm_->Start(&said)) << said;
  auto vote = Call("801", Vote(100, 3), kFrontPort + 2);
  ExpectSucceeded(*vote);
  EXPECT_EQ(peers::ReadFile(path + "/pool.txt"), "111,1\r\n801,3\r\n");
}

// A port the kernel may hand any program's socket (a name lookup's, another line's) is taken
// from under a line that binds it later: init refuses such ports and says what to change.
TEST(FarmPortsTest, InitRefusesPortsInsideTheKernelsAutomaticRange) {
  std::istringstream range(peers::ReadFile("/proc/sys/net/ipv4/ip_local_port_range"));
  int low = 0, high = 0;
  if (!(range >> low >> high) || high - low < 200) GTEST_SKIP() << "no automatic port range";
  peers::TempFolder folder;
  const std::string address = OwnLoopbackAddress();
  struct Case {
    std::vector<std::string> ports;
    const char* named;
  };
  const Case cases[] = {
      {{"--rtp-ports", std::to_string(low + 10) + "-" + std::to_string(low + 109)},
       "the lines' RTP ports"},
      {{"--line-port", std::to_string(low + 10)}, "the lines' SIP ports"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{QUORVANE_FARM_TOOL, "init",  folder.File("farm"), "--lines",  "2",
                                  "--line-address",   address, "--front",           "127.0.0.1"};
    if (c.ports[0] != "--line-port") argv.insert(argv.end(), {"--line-port", "5061"});
    argv.insert(argv.end(), c.ports.begin(), c.ports.end());
    peers::ChildProcess init("init", argv, folder.Path());
    EXPECT_EQ(init.Wait(30s), 2) << init.Output() << init.Errors();
    EXPECT_NE(init.Errors().find(c.named), std::string::npos) << init.Errors();
    EXPECT_NE(init.Errors().find("net.ipv4.ip_local_port_range"), std::string::npos)
        << init.Errors();
    EXPECT_FALSE(std::filesystem::exists(folder.File("farm") + "/farm.ini"));
  }
}

}  // namespace
}  // namespace e2e
