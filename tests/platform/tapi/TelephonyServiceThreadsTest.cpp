#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "LineApiHelpers.h"
#include "ScriptedLines.h"
#include "platform/threads/ThreadMessages.h"

namespace tapi {
namespace {

using test::Initialize;
using test::Open;

TEST(ServiceThreads, AWaitingGetMessageReturnsWhenItsSessionEnds) {
  script::ScriptedLines lines;
  lines.AddLine("Desk");
  HLINEAPP app;
  ASSERT_EQ(Initialize(&app), 0);
  std::atomic<LONG> result{1};
  std::thread waiter([&] {
    LINEMESSAGE message;
    result = lineGetMessage(app, &message, 0xFFFFFFFF);
  });
  Sleep(50);
  lineShutdown(app);
  waiter.join();
  EXPECT_EQ(result.load(), LINEERR_INVALAPPHANDLE);
}

// A provider reports from its own thread while the owner opens, takes messages, answers and
// closes: nothing may deadlock, and no report of a closed line reaches a session.
TEST(ServiceThreads, ReportsRaceWithOpenAndClose) {
  script::ScriptedLines lines;
  auto line = lines.AddLine("Desk");
  HLINEAPP app;
  ASSERT_EQ(Initialize(&app), 0);
  std::atomic<bool> done{false};
  std::thread provider([&] {
    for (int i = 0; i < 2000; ++i) {
      ProviderCallId call = line->Offer("1");
      line->Ring();
      line->Press(call, "12");
      line->HangUp(call);
    }
    done = true;
  });
  int rounds = 0;
  while (!done || rounds < 10) {
    ++rounds;
    HLINE hLine;
    ASSERT_EQ(Open(app, 0, &hLine), 0);
    lineSetStatusMessages(hLine, 0x60A, 0);
    LINEMESSAGE message;
    for (int taken = 0; taken < 20 && lineGetMessage(app, &message, rounds % 2) == 0; ++taken) {
      if (message.dwMessageID == LINE_APPNEWCALL) {
        lineAnswer(message.dwParam2, nullptr, 0);
        lineMonitorDigits(message.dwParam2, LINEDIGITMODE_DTMF);
      } else if (message.dwMessageID == LINE_CALLSTATE &&
                 message.dwParam1 == LINECALLSTATE_DISCONNECTED) {
        lineDrop(message.hDevice, nullptr, 0);
        lineDeallocateCall(message.hDevice);
      }
    }
    ASSERT_EQ(lineClose(hLine), 0);
    while (lineGetMessage(app, &message, 0) == 0) {
    }
    line->Ring();
    EXPECT_EQ(lineGetMessage(app, &message, 0), LINEERR_OPERATIONFAILED);
  }
  provider.join();
  lineShutdown(app);
}

}  // namespace
}  // namespace tapi
