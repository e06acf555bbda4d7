// Keys at the pace of a person and of a machine, against the running line: every press of a
// person is a vote, and a flood of presses neither votes nor keeps the next caller waiting.
#include "FaultFixture.h"

namespace faults {
namespace {

using namespace std::chrono_literals;
using namespace peers::sipp;

class KeyFloodTest : public FaultTest {
 protected:
  // Waits for the greeting: the line's port, where the caller's keys go.
  void ListenToLine() {
    linePort_ = GreetingPort();
    ASSERT_NE(linePort_, 0);
  }
  // One press of `event` as telephone events from the caller's own RTP port.
  void Press(int event) {
    std::uint32_t timestamp = 8000 + 800 * presses_++;
    for (bool end : {false, true, true}) {
      rtp_.SendTo(linePort_, peers::RtpBytes(101, !end, sequence_++, timestamp,
                                             peers::TelephoneEvent(event, end)));
    }
  }

  std::uint16_t linePort_ = 0;
  std::uint16_t sequence_ = 1;
  std::uint32_t presses_ = 0;
};

// Each key is handled: a replay key plays the greeting again ("Playing GoodBye." is logged for
// every replay), and the last key votes.
TEST_F(KeyFloodTest, EveryPressAtAPersonsFastestPaceIsHandled) {
  StartQuorvane();
  auto sipp = Call("quick", Answered(ExpectBye()), "603");
  ASSERT_NO_FATAL_FAILURE(ListenToLine());
  const int replays = 20;
  for (int i = 0; i < replays; ++i) {
    Press(4 + i % 8);  // 4 to 9, * and #: above the three options
    std::this_thread::sleep_for(100ms);
  }
  Press(2);
  ExpectSucceeded(*sipp);
  EXPECT_EQ(quorvane_->Pool(), "603,2\r\n");
  EXPECT_EQ(Logged("Playing GoodBye."), replays + 1) << Diagnostics();
}

TEST_F(KeyFloodTest, AFloodOfPressesNeitherVotesNorKeepsTheNextCallerWaiting) {
  StartQuorvane();
  auto flood = Call("flood", Answered(Pause(1000) + SendBye() + ExpectOk()), "601");
  ASSERT_NO_FATAL_FAILURE(ListenToLine());
  for (int i = 0; i < 300; ++i) Press(9);  // a replay key, 300 times within a few ms
  ExpectSucceeded(*flood);
  // Held up by the flood's keys, this call would wait half a minute for its answer.
  auto start = std::chrono::steady_clock::now();
  Vote("next", "602", '2');
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(quorvane_->Pool(), "602,2\r\n");
  EXPECT_TRUE(quorvane_->WaitForError("a call sends keys faster than a person presses them"))
      << Diagnostics();
}

}  // namespace
}  // namespace faults
