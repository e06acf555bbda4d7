// The line monitor's life: start-up, its failures, the loop and the stop.
#include <filesystem>

#include "LineApiHelpers.h"
#include "MonitorFixture.h"
#include "platform/tapi/TelephonyService.h"
#include "playback/Play.h"

namespace telephony_test {
namespace {

using Strings = std::vector<std::string>;

const Strings kCleanStart = {"Configuration loaded.", "Telephony Initialized.",
                             "Telephone line take over complete.", "Starting monitoring thread."};

Strings With(Strings lines, const Strings& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

using Processor = Monitor;

TEST_F(Processor, ASettingThatIsNoNumberEndsItBeforeAnyTelephony) {
  for (const char* key : {"timeout", "options", "device"}) {
    for (const char* value : {"soon", "", "1.5", "99999999999"}) {
      SCOPED_TRACE(std::string(key) + "=" + value);
      WriteSettings({{key, value}});
      Start();
      WaitUntilEnded();
      monitor_.reset();
    }
  }
  EXPECT_EQ(Lines(), Strings(12, "Invalid configuration"));
  EXPECT_EQ(line_->Opens(), 0);
}

TEST_F(Processor, ADeviceThatNamesNoLineEndsItAndReleasesTheSession) {
  WriteSettings({{"device", "5"}});
  Start();
  WaitUntilEnded();
  EXPECT_EQ(Lines(),
            (Strings{"Configuration loaded.", "Telephony Initialized.", "Error opening line."}));
  // With no session left, the service reads its lines afresh for the next one.
  lines_.AddLine("Second");
  HLINEAPP app;
  DWORD devices = 0;
  ASSERT_EQ(tapi::test::Initialize(&app, &devices), 0);
  EXPECT_EQ(devices, 2u);
}

TEST_F(Processor, ALineOwnedElsewhereIsNotOpened) {
  HLINEAPP other;
  HLINE held;
  ASSERT_EQ(tapi::test::Initialize(&other), 0);
  ASSERT_EQ(tapi::test::Open(other, 0, &held), 0);
  Start();
  WaitUntilEnded();
  EXPECT_EQ(Lines().back(), "Error opening line.");
}

TEST_F(Processor, AnUnreadableTelephonyConfigurationFailsInitialization) {
  std::filesystem::create_directory(folder_.Path("lines.ini"));
  tapi::SetLinesFile(folder_.Path("lines.ini"));
  Start();
  WaitUntilEnded();
  EXPECT_EQ(Lines(), (Strings{"Configuration loaded.", "Telephony Initialization Error."}));
}

TEST_F(Processor, ACleanStartAndAStopWithoutACall) {
  Start();
  ASSERT_TRUE(log_.WaitForLine("Starting monitoring thread."));
  EXPECT_EQ(Lines(), kCleanStart);
  EXPECT_TRUE(line_->IsOpen());
  Stop();
  EXPECT_EQ(Lines(), With(kCleanStart, {"Monitoring thread closed"}));
  EXPECT_FALSE(line_->IsOpen());
}

TEST_F(Processor, AStopAskedForBeforeTheThreadRunsIsKept) {
  monitor_ = std::make_unique<TeleProcessor>(folder_.Path("quorvane.INI"));
  monitor_->RequestStop();
  monitor_->Resume();
  WaitUntilEnded();
  EXPECT_EQ(Lines(), Strings{});
  EXPECT_EQ(line_->Opens(), 0);
}

TEST_F(Processor, AStopDuringACallClosesItFirst) {
  WritePrompts(5s, 250ms);  // still greeting when the stop comes
  Start();
  ProviderCallId call = AnsweredCall("5551234");
  Stop();
  CallTrace trace = line_->Trace(call);
  EXPECT_GE(trace.drops, 1);
  EXPECT_TRUE(trace.released);
  EXPECT_FALSE(line_->IsOpen());
  EXPECT_TRUE(Before("Call closed.", "Monitoring thread closed"));
  EXPECT_TRUE(Before("Wave thread closed", "Monitoring thread closed"));
  EXPECT_EQ(Lines().back(), "Monitoring thread closed");
  EXPECT_EQ(ActivePlayer, nullptr);
}

TEST_F(Processor, AStopAfterACallOfThisActivationClosesItAgain) {
  Start();
  ProviderCallId call = AnsweredCall("5551234");
  line_->Press(call, "1");
  ASSERT_TRUE(log_.WaitForLine("Idle call droped."));
  EXPECT_EQ(log_.CountLine("Call closed."), 1u);
  Stop();
  EXPECT_EQ(log_.CountLine("Call closed."), 2u);
}

TEST_F(Processor, AnEndedSessionIsLoggedOnceAndShutsTheMonitorDown) {
  Start();
  ASSERT_TRUE(log_.WaitForLine("Starting monitoring thread."));
  tapi::EndAllSessions();
  WaitUntilEnded();
  EXPECT_EQ(Lines(), With(kCleanStart, {"LINEERR_INVALAPPHANDLE", "Monitoring thread closed"}));
}

TEST_F(Processor, ACloseRequestIsHandledBeforeTheLineMessageOfTheSameTurn) {
  WritePrompts(5s, 250ms);
  Start();
  ProviderCallId call = AnsweredCall("5551234");
  // Both arrive while the monitor sleeps between two turns.
  PostThreadMessageA(monitor_->ThreadID(), WM_CLOSE_CALL, ActivePlayer->ThreadID(), 0);
  line_->HangUp(call);
  ASSERT_TRUE(log_.WaitForLine("Call disconnected."));
  EXPECT_TRUE(Before("Call closed.", "Call disconnected."));
}

TEST_F(Processor, ACloseRequestOfAnotherPlayerOrAnUnknownMessageChangesNothing) {
  WritePrompts(10s, 250ms);
  Start();
  ProviderCallId call = AnsweredCall("5551234");
  PostThreadMessageA(monitor_->ThreadID(), WM_CLOSE_CALL, 0, 0);
  PostThreadMessageA(monitor_->ThreadID(), WM_APP + 1, 0, 0);
  line_->HangUp(call);
  ASSERT_TRUE(log_.WaitForLine("Idle call droped."));
  EXPECT_EQ(log_.CountLine("Call closed."), 0u);
  EXPECT_EQ(line_->Trace(call).drops, 1);  // the hang-up's, not a close's
}

TEST_F(Processor, ASecondMonitorTakesTheLineOnceTheFirstHasLetGo) {
  Start();
  ASSERT_TRUE(log_.WaitForLine("Starting monitoring thread."));
  auto second = std::make_unique<TeleProcessor>(folder_.Path("quorvane.INI"));
  second->Resume();
  monitor_->RequestStop();
  ASSERT_TRUE(log_.WaitForLine("Starting monitoring thread.", 2));
  EXPECT_EQ(Lines(), With(With(kCleanStart, {"Monitoring thread closed"}), kCleanStart));
  WaitUntilEnded();
  monitor_ = std::move(second);
  EXPECT_TRUE(line_->IsOpen());
}

}  // namespace
}  // namespace telephony_test
