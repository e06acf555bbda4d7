// A farm across machines: two line hosts and a front host, each a network namespace on this
// machine joined by a bridge. Calls spread over both hosts; a host taken down in the middle
// of a burst keeps every vote whose goodbye had started, and later callers go to the other.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "FarmFolder.h"
#include "HostFarms.h"
#include "Kamailio.h"
#include "Sipp.h"
#include "TestNetwork.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kFrontPort = 5060;
constexpr std::uint16_t kLinePort = 5061;

struct LineLog {
  std::set<std::string> callers;       // every caller the line rang for
  std::set<std::string> acknowledged;  // ... and those whose goodbye started
};

// A line's log names each caller after "Ringing..."; "Playing GoodBye." follows the vote.
LineLog ReadLineLog(const std::string& log) {
  LineLog read;
  std::istringstream lines(log);
  std::string caller;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Ringing..." && std::getline(lines, caller)) read.callers.insert(caller);
    if (line == "Playing GoodBye.") read.acknowledged.insert(caller);
  }
  return read;
}

TEST(FarmHostsTest, CallsSpreadOverTwoHostsAndAHostDownLosesNoAcknowledgedVote) {
  if (!peers::Kamailio::Installed()) GTEST_SKIP() << "kamailio is not installed";
  TestNetwork network(2);
  if (!network.Ready()) GTEST_SKIP() << network.Why();
  peers::TempFolder folder;
  HostFarms farms;
  std::string said;
  ASSERT_TRUE(StartHostFarms(folder, network, kFrontPort, kLinePort, {}, &farms, &said)) << said;
  const auto& hosts = farms.hosts;

  InNamespace callerSide(network.Namespace(0));
  ASSERT_TRUE(callerSide.Entered());
  auto call = [&](const std::string& caller, int holdMs) {
    return std::make_unique<peers::Sipp>(folder, caller, VoteScenario(holdMs, 1, BridgeOffer()),
                                         kFrontPort,
                                         std::map<std::string, std::string>{{"caller", caller}},
                                         network.Address(0), network.Address(0));
  };
  std::map<std::string, std::unique_ptr<peers::Sipp>> burst;
  for (int i = 0; i < 4; ++i) {
    std::string caller = "60" + std::to_string(i);
    burst[caller] = call(caller, 400 + 700 * i);
  }
  // Host 1 goes down as soon as one of its callers has heard the goodbye start.
  auto deadline = std::chrono::steady_clock::now() + 15s;
  auto hostOneAcknowledged = [&] {
    for (int line = 1; line <= 2; ++line)
      if (!ReadLineLog(hosts[0]->LineLog(line)).acknowledged.empty()) return true;
    return false;
  };
  while (!hostOneAcknowledged() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(hostOneAcknowledged());
  for (int line = 1; line <= 2; ++line) {
    pid_t pid = hosts[0]->LinePid(line);
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
  }

  // Host 2's callers of the burst finish as if nothing happened; then it has free lines.
  std::set<std::string> onHostTwo;
  for (int line = 1; line <= 2; ++line) {
    std::set<std::string> callers = ReadLineLog(hosts[1]->LineLog(line)).callers;
    onHostTwo.insert(callers.begin(), callers.end());
  }
  EXPECT_FALSE(onHostTwo.empty()) << "the burst never reached host 2";
  for (const std::string& caller : onHostTwo) {
    ASSERT_TRUE(burst.count(caller)) << caller;
    EXPECT_EQ(burst[caller]->Wait(), 0) << burst[caller]->Diagnostics();
  }

  std::vector<std::string> later = {"701", "702", "703"};
  for (const std::string& caller : later) {
    auto sipp = call(caller, 100);
    EXPECT_EQ(sipp->Wait(), 0) << sipp->Diagnostics();
  }

  LineLog down;
  for (int line = 1; line <= 2; ++line) {
    LineLog one = ReadLineLog(hosts[0]->LineLog(line));
    down.callers.insert(one.callers.begin(), one.callers.end());
    down.acknowledged.insert(one.acknowledged.begin(), one.acknowledged.end());
  }
  EXPECT_FALSE(down.callers.empty());
  std::string downPool = hosts[0]->Pool(), upPool = hosts[1]->Pool();
  const std::regex entry("(\\d+),1\r");
  std::set<std::string> pooled;
  for (const std::string* pool : {&downPool, &upPool}) {
    std::istringstream lines(*pool);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, entry)) << "torn entry: " << line;
      EXPECT_TRUE(pooled.insert(m[1]).second) << m[1] << " pooled twice";
    }
  }
  for (const std::string& caller : down.acknowledged)
    EXPECT_EQ(CountLines(downPool, caller + ",1\r"), 1) << caller << " lost\n" << downPool;
  for (const std::string& caller : onHostTwo)
    EXPECT_EQ(CountLines(upPool, caller + ",1\r"), 1) << caller << "\n" << upPool;
  for (const std::string& caller : later) {
    EXPECT_EQ(CountLines(upPool, caller + ",1\r"), 1) << caller << "\n" << upPool;
    EXPECT_FALSE(down.callers.count(caller));
  }
}

// Two fronts on two hosts route to the same lines on a third, as a carrier's two trunk
// targets: callers through either vote, and when one front host dies in the middle of a
// burst, its calls in progress still vote (their audio and keys go straight to the lines)
// and callers through the other front go on voting, every vote once.
TEST(FarmHostsTest, TwoFrontsShareTheLinesAndEitherOutlivesTheOther) {
  if (!peers::Kamailio::Installed()) GTEST_SKIP() << "kamailio is not installed";
  TestNetwork network(3);  // host 0 the callers, 1 and 2 the fronts, 3 the lines
  if (!network.Ready()) GTEST_SKIP() << network.Why();
  peers::TempFolder folder;
  const std::string lineHost = network.Address(3);
  FarmFolder lines(
      folder, "lines",
      {"--lines", "4", "--line-address", lineHost, "--line-port", std::to_string(kLinePort),
       "--front", network.Address(1) + "," + network.Address(2)},
      network.Exec(3));
  std::vector<std::unique_ptr<FarmFolder>> fronts;
  for (int host = 1; host <= 2; ++host) {
    fronts.push_back(std::make_unique<FarmFolder>(
        folder, "front" + std::to_string(host),
        std::vector<std::string>{
            "--lines", "0", "--listen", network.Address(host) + ":" + std::to_string(kFrontPort),
            "--remote",
            lineHost + ":" + std::to_string(kLinePort) + "-" + std::to_string(kLinePort + 3)},
        network.Exec(host)));
  }
  std::string said;
  ASSERT_TRUE(lines.Start(&said)) << said;
  for (auto& front : fronts) ASSERT_TRUE(front->Start(&said)) << said;
  for (auto& front : fronts) {
    for (int line = 0; line < 4; ++line) {
      const std::string address = lineHost + ":" + std::to_string(kLinePort + line);
      ASSERT_TRUE(front->WaitForFrontView(address, "in")) << address;
    }
    // Either front's status shows the state of every line it routes to, on the other host.
    EXPECT_EQ(front->Run("status", &said), 0) << said;
    std::istringstream rows(said);
    int idle = 0;
    for (std::string row; std::getline(rows, row);)
      idle += row.starts_with("remote") && row.find(" idle ") != std::string::npos;
    EXPECT_EQ(idle, 4) << said;
  }

  InNamespace callerSide(network.Namespace(0));
  ASSERT_TRUE(callerSide.Entered());
  // Each caller presses its key in the call's RTP, which goes straight to its line; the
  // call's SIP passes the front that took it, so a caller of a dead front hears no BYE.
  using namespace peers::sipp;
  const std::string key = "/usr/share/sip-tester/dtmf_2833_1.pcap";
  auto call = [&](const std::string& caller, int front, int holdMs) {
    const std::string end = front == 1 ? Pause(1500) : ExpectBye();
    return std::make_unique<peers::Sipp>(folder, caller,
                                         Scenario(SendInvite(BridgeOffer()) + ExpectAnswer() +
                                                  SendAck() + Pause(holdMs) + PlayPcap(key) + end),
                                         kFrontPort,
                                         std::map<std::string, std::string>{{"caller", caller}},
                                         network.Address(0), network.Address(front));
  };
  std::map<std::string, std::unique_ptr<peers::Sipp>> burst;
  burst["801"] = call("801", 1, 2500);
  burst["802"] = call("802", 2, 2500);
  burst["803"] = call("803", 1, 2500);
  // Front 1's host dies once its callers are answered, before they vote.
  auto rung = [&] {
    int count = 0;
    for (int line = 1; line <= 4; ++line) count += CountLines(lines.LineLog(line), "Ringing...");
    return count;
  };
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (rung() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(rung(), 3);
  const pid_t front1 = std::stoi(peers::ReadFile(fronts[0]->Path() + "/kamailio.pid"));
  for (pid_t pid : ProcessGroup(front1)) ::kill(pid, SIGKILL);

  burst["804"] = call("804", 2, 1000);
  EXPECT_EQ(burst["804"]->Wait(), 0) << burst["804"]->Diagnostics();
  burst["805"] = call("805", 2, 1000);
  for (auto& [caller, sipp] : burst) EXPECT_EQ(sipp->Wait(), 0) << caller << sipp->Diagnostics();
  std::string pool = lines.Pool();
  const std::regex entry("(\\d+),1\r");
  std::set<std::string> pooled;
  std::istringstream rows(pool);
  for (std::string row; std::getline(rows, row);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(row, m, entry)) << "torn entry: " << row;
    EXPECT_TRUE(pooled.insert(m[1]).second) << m[1] << " pooled twice";
  }
  EXPECT_EQ(pooled, (std::set<std::string>{"801", "802", "803", "804", "805"}))
      << pool << lines.LineLog(1) << peers::ReadFile(lines.Path() + "/lines/1/quorvane.err");
  EXPECT_EQ(fronts[0]->Run("status", &said), 3) << said;
  EXPECT_EQ(fronts[1]->Run("status", &said), 0) << said;
}

}  // namespace
}  // namespace e2e
