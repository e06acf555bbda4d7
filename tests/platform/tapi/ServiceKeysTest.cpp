// The keys of a call on their way to the line's owner: as many as a person can press, none
// after the call is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LineApiHelpers.h"
#include "ScriptedLines.h"
#include "platform/tapi/KeyPace.h"

namespace tapi {
namespace {

using namespace std::chrono_literals;
using test::Drain;
using test::Initialize;
using test::Open;

class ServiceKeys : public testing::Test {
 protected:
  // A call on device 0, answered, its digits monitored, every message so far taken.
  void SetUp() override {
    line_ = lines_.AddLine("Desk");
    ASSERT_EQ(Initialize(&app_), 0);
    ASSERT_EQ(Open(app_, 0, &hLine_), 0);
    call_ = line_->Offer("5551234");
    std::vector<LINEMESSAGE> offer = Drain(app_);
    ASSERT_EQ(offer.size(), 2u);
    hCall_ = offer[0].dwParam2;
    ASSERT_EQ(lineAnswer(hCall_, nullptr, 0), 0);
    ASSERT_EQ(lineMonitorDigits(hCall_, LINEDIGITMODE_DTMF), 0);
    Drain(app_);
  }
  // The keys among `messages`, and how many messages were something else.
  static std::string KeysIn(const std::vector<LINEMESSAGE>& messages, size_t* others = nullptr) {
    std::string keys;
    for (const LINEMESSAGE& m : messages) {
      if (m.dwMessageID == LINE_MONITORDIGITS) {
        keys += static_cast<char>(m.dwParam1);
      } else if (others != nullptr) {
        ++*others;
      }
    }
    return keys;
  }

  script::ScriptedLines lines_;
  std::shared_ptr<script::ScriptLine> line_;
  HLINEAPP app_ = 0;
  HLINE hLine_ = 0;
  ProviderCallId call_ = 0;
  HCALL hCall_ = 0;
};

TEST_F(ServiceKeys, AFloodOfPressesIsCutToAShortQueueAndSaidSo) {
  testing::internal::CaptureStderr();
  line_->Press(call_, std::string(300, '*'));
  std::string keys = KeysIn(Drain(app_));
  line_->HangUp(call_);
  line_->ReportIdle(call_);
  size_t others = 0;
  EXPECT_EQ(KeysIn(Drain(app_), &others), "");
  EXPECT_EQ(others, 2u);  // disconnected, idle
  EXPECT_EQ(lineDeallocateCall(hCall_), 0);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(keys, std::string(KeyPace::kQueued, '*'));
  EXPECT_NE(said.find("line 0 [Desk]: a call sends keys faster than a person presses them"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("292 keys of the call were dropped"), std::string::npos) << said;
}

// The goodbye has ended and the owner hangs up while the caller still presses keys.
TEST_F(ServiceKeys, KeysOfACallThatIsReleasedAreNeverDelivered) {
  line_->Press(call_, "12");
  ASSERT_EQ(lineDrop(hCall_, nullptr, 0), 0);  // idle at once
  ASSERT_EQ(lineDeallocateCall(hCall_), 0);
  std::vector<LINEMESSAGE> left = Drain(app_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].dwMessageID, static_cast<DWORD>(LINE_CALLSTATE));
  EXPECT_EQ(left[0].dwParam1, static_cast<DWORD>(LINECALLSTATE_IDLE));
}

// A person at the fastest pace against an owner that takes one message a turn, a turn a bit
// longer than the monitor's 100 ms sleep.
TEST_F(ServiceKeys, EveryPressOfAPersonAtTheFastestPaceArrives) {
  const std::string pressed = "0123456789*#ABCD0123456789";
  std::atomic<bool> done{false};
  std::thread person([&] {
    for (char key : pressed) {
      line_->Press(call_, std::string(1, key));
      std::this_thread::sleep_for(100ms);
    }
    done = true;
  });
  std::string heard;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (heard.size() < pressed.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(110ms);
    LINEMESSAGE message;
    if (lineGetMessage(app_, &message, 0) == 0) heard += KeysIn({message});
  }
  person.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(heard, pressed);
}

}  // namespace
}  // namespace tapi
