// Many calls through one running quorvane: one after another (QUORVANE_SOAK_CALLS of them,
// 30 unless told), and twenty at once.
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "FaultFixture.h"

namespace faults {
namespace {

using namespace std::chrono_literals;
using namespace peers::sipp;

int SoakCalls() {
  const char* text = std::getenv("QUORVANE_SOAK_CALLS");
  int calls = text ? std::atoi(text) : 0;
  return calls > 0 ? calls : 30;
}

using SoakTest = FaultTest;

// The process's files and threads come back to what they were once its calls have ended.
bool SettlesAt(pid_t pid, const ProcessUsage& baseline, ProcessUsage* now) {
  auto deadline = std::chrono::steady_clock::now() + 15s;
  for (;;) {
    std::optional<ProcessUsage> usage = UsageOf(pid);
    if (!usage) return false;
    *now = *usage;
    if (usage->openFiles <= baseline.openFiles && usage->threads <= baseline.threads) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

TEST_F(SoakTest, CallsOneAfterAnotherPoolInOrderAndLeakNothing) {
  StartQuorvane();
  const int calls = SoakCalls();
  // Memory is measured from here: the first calls fill the allocator's and libre's pools.
  const int warmUp = std::min(5, calls);
  std::optional<ProcessUsage> idle = UsageOf(pid_);
  ASSERT_TRUE(idle);
  std::optional<ProcessUsage> warm;
  std::string expected;
  for (int i = 0; i < calls; ++i) {
    std::string caller = std::to_string(7000 + i);
    char key = static_cast<char>('0' + i % 4);
    Vote("soak" + std::to_string(i), caller, key);
    expected += caller + "," + key + "\r\n";
    ASSERT_TRUE(WaitForLogged("Call closed.", i + 1)) << "call " << i << "\n" << Diagnostics();
    if (HasFailure()) return;
    if (i + 1 == warmUp) warm = UsageOf(pid_);
  }
  EXPECT_EQ(quorvane_->Pool(), expected);
  ASSERT_TRUE(warm);
  ProcessUsage end;
  EXPECT_TRUE(SettlesAt(pid_, *idle, &end))
      << "open files " << idle->openFiles << " -> " << end.openFiles << ", threads "
      << idle->threads << " -> " << end.threads;
  // A call's own buffers are tens of kilobytes; a leak of them shows within a few calls.
  EXPECT_LE(end.residentKiB - warm->residentKiB, 4096)
      << "resident " << warm->residentKiB << " KiB after " << warmUp << " calls, "
      << end.residentKiB << " KiB after " << calls;
  std::printf(
      "soak: %d calls; resident %ld KiB idle, %ld after %d calls, %ld at the end; "
      "open files %d -> %d, threads %d -> %d\n",
      calls, idle->residentKiB, warm->residentKiB, warmUp, end.residentKiB, idle->openFiles,
      end.openFiles, idle->threads, end.threads);
}

// Every caller takes whichever answer it gets; the one answered says so in a file and votes 1
// late enough that every other INVITE has met the busy line.
std::string AnsweredOrBusy(const std::string& marker) {
  return Scenario(SendInvite(OfferAll()) +
                  "  <recv response=\"100\" optional=\"true\"/>\n"
                  "  <recv response=\"180\" optional=\"true\"/>\n"
                  "  <recv response=\"486\" optional=\"true\" next=\"busy\"/>\n"
                  "  <recv response=\"200\" rrs=\"true\"/>\n" +
                  SendAck() + "  <nop><action><exec command=\"touch " + marker +
                  "\"/></action></nop>\n" + Pause(3000) + PlayPcap(KeyPcap('1')) +
                  "  <recv request=\"BYE\"/>\n"
                  "  <send next=\"done\"><![CDATA[\n"
                  "      SIP/2.0 200 OK\n"
                  "      [last_Via:]\n"
                  "      [last_From:]\n"
                  "      [last_To:]\n"
                  "      [last_Call-ID:]\n"
                  "      [last_CSeq:]\n"
                  "      Content-Length: 0\n"
                  "    ]]></send>\n"
                  "  <label id=\"busy\"/>\n" +
                  SendAckForFailure() + "  <label id=\"done\"/>\n");
}

TEST_F(SoakTest, TwentyCallersAtOnceOneIsAnsweredTheRestAreBusy) {
  // Time enough for every caller's INVITE to arrive while the first call lasts.
  StartQuorvane("", 6);
  constexpr int kCallers = 20;
  std::vector<std::unique_ptr<peers::Sipp>> callers;
  for (int i = 0; i < kCallers; ++i) {
    std::string name = "rush" + std::to_string(i);
    callers.push_back(
        Call(name, AnsweredOrBusy(folder_.File(name + ".answered")), std::to_string(8000 + i)));
  }
  for (auto& caller : callers) ExpectSucceeded(*caller);
  std::set<std::string> answered;
  for (int i = 0; i < kCallers; ++i) {
    if (std::filesystem::exists(folder_.File("rush" + std::to_string(i) + ".answered"))) {
      answered.insert(std::to_string(8000 + i));
    }
  }
  ASSERT_EQ(answered.size(), 1u) << Diagnostics();
  ASSERT_TRUE(WaitForLogged("Call closed.", 1)) << Diagnostics();
  EXPECT_EQ(quorvane_->Pool(), *answered.begin() + ",1\r\n");
  // The line is free again afterwards.
  Vote("after", "9000", '2');
  EXPECT_EQ(quorvane_->Pool(), *answered.begin() + ",1\r\n9000,2\r\n");
}

}  // namespace
}  // namespace faults
