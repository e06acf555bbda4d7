// Callers who hang up at every stage of a call, and callers who simply vanish: the monitor
// logs what happened and the line takes the next call.
#include "FaultFixture.h"

namespace faults {
namespace {

using namespace std::chrono_literals;
using namespace peers::sipp;

using HangUpTest = FaultTest;

int Ms(double seconds) { return static_cast<int>(seconds * 1000); }

// Whether `log` holds `lines` in this order (other lines between them).
bool InOrder(const std::vector<std::string>& log, const std::vector<std::string>& lines) {
  std::size_t next = 0;
  for (const std::string& line : log) {
    if (next < lines.size() && line == lines[next]) ++next;
  }
  return next == lines.size();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST_F(HangUpTest, AtEveryStageTheLogSaysSoAndTheLineTakesTheNextCall) {
  StartQuorvane();
  struct Stage {
    std::string name;
    std::string scenario;
    bool voted;
    std::vector<std::string> log;  // what the monitor logs for it, in this order
  };
  const std::string key = PlayPcap(KeyPcap('2')) + Pause(200);
  const Stage stages[] = {
      {"cancel",
       Scenario(SendInvite(OfferAll()) + "  <recv response=\"100\"/>\n" + SendCancel() +
                "  <recv response=\"180\" optional=\"true\"/>\n" + ExpectOk() +
                "  <recv response=\"487\"/>\n" + SendAckForFailure()),
       false,
       {"Incomming Call....", "Call disconnected.", "Idle call droped.", "Call closed."}},
      {"greeting",
       Answered(Pause(150) + SendBye() + ExpectOk()),
       false,
       {"Call Connected.", "Call disconnected.", "Idle call droped.", "Timeout... Closing call.",
        "Call closed."}},
      {"key",
       Answered(Pause(100) + key + SendBye() + ExpectOk()),
       true,
       {"Call Connected.", "Playing GoodBye.", "Call disconnected.", "Idle call droped.",
        "Call closed."}},
      {"goodbye",
       Answered(Pause(100) + key + Pause(Ms(kGoodbyeSeconds) / 3) + SendBye() + ExpectOk()),
       true,
       {"Call Connected.", "Playing GoodBye.", "Call disconnected.", "Idle call droped.",
        "Call closed."}},
  };
  std::string expected;
  int closed = 0;
  int n = 0;
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.name);
    std::string caller = std::to_string(100 + n);
    std::size_t from = quorvane_->Log().size();
    auto sipp = Call(stage.name, stage.scenario, caller);
    ExpectSucceeded(*sipp);
    ASSERT_TRUE(WaitForLogged("Call closed.", ++closed)) << Diagnostics();
    EXPECT_TRUE(InOrder(LogFrom(from), stage.log)) << Joined(LogFrom(from));
    if (stage.voted) expected += caller + ",2\r\n";

    std::string next = std::to_string(200 + n++);
    Vote(stage.name + "-next", next, '3');
    ASSERT_TRUE(WaitForLogged("Call closed.", ++closed)) << Diagnostics();
    expected += next + ",3\r\n";
    EXPECT_EQ(quorvane_->Pool(), expected);
  }
}

// The goodbye of a caller who hung up is still playing when the next caller rings: the
// stopped player's last word belongs to the old call and must not end the new one.
TEST_F(HangUpTest, ACallerWhoRingsDuringTheLastGoodbyeIsNotCutOff) {
  goodbyeSeconds_ = 2.5;
  StartQuorvane();
  auto first = Call(
      "first", Answered(Pause(100) + PlayPcap(KeyPcap('1')) + Pause(200) + SendBye() + ExpectOk()),
      "301");
  ExpectSucceeded(*first);
  std::size_t from = quorvane_->Log().size();
  // Waits for its own goodbye's BYE, and fails on any earlier one.
  auto second =
      Call("second", Answered(Pause(Ms(kGreetingSeconds)) + PlayPcap(KeyPcap('2')) + ExpectBye()),
           "302");
  ExpectSucceeded(*second);
  EXPECT_EQ(quorvane_->Pool(), "301,1\r\n302,2\r\n");
  // The ring cut the first goodbye short, and only the second call's end closed a call.
  std::vector<std::string> seen;
  for (const std::string& line : LogFrom(from)) {
    if (line == "Ringing..." || line == "Call closed.") seen.push_back(line);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Ringing...", "Call closed."})) << Diagnostics();
}

// No BYE, no audio, not even an ACK: the no-response time still ends the call.
TEST_F(HangUpTest, ACallerWhoVanishesIsHungUpAfterTheNoResponseTime) {
  // Only the no-response time may end these calls, not the line's audio watch.
  StartQuorvane("rtp_timeout=0\n");
  struct Vanishing {
    std::string name;
    std::string scenario;
  };
  const Vanishing callers[] = {
      {"after-ack", Answered("")},
      {"before-ack", Scenario(SendInvite(OfferAll()) + ExpectAnswer())},
  };
  int closed = 0;
  int n = 0;
  for (const Vanishing& caller : callers) {
    SCOPED_TRACE(caller.name);
    auto sipp = Call(caller.name, caller.scenario, std::to_string(400 + n));
    ExpectSucceeded(*sipp);
    // Well before the 32 s after which an unacknowledged answer is given up.
    ASSERT_TRUE(WaitForLogged("Timeout... Closing call.", n + 1, 20s)) << Diagnostics();
    ASSERT_TRUE(WaitForLogged("Call closed.", ++closed)) << Diagnostics();
    Vote(caller.name + "-next", std::to_string(500 + n++), '0');
    ASSERT_TRUE(WaitForLogged("Call closed.", ++closed)) << Diagnostics();
  }
  EXPECT_EQ(quorvane_->Pool(), "500,0\r\n501,0\r\n");
}

}  // namespace
}  // namespace faults
