#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/threads/TThread.h"
#include "platform/threads/ThreadMessages.h"

namespace {

// Drains its queue into `seen` until it receives `stop`.
class Collector : public TThread {
 public:
  static constexpr UINT kStop = WM_APP + 1;
  std::vector<MSG> seen;
  std::atomic<bool> go{false};

 protected:
  void Execute() override {
    while (!go.load()) Sleep(1);
    for (;;) {
      MSG msg;
      if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        Sleep(1);
        continue;
      }
      if (msg.message == kStop) return;
      seen.push_back(msg);
    }
  }
};

class Idle : public TThread {
 protected:
  void Execute() override {}
};

TEST(ThreadQueue, MessagesArriveInPostingOrderWithTheirParameters) {
  Collector worker;
  worker.Resume();
  for (UINT i = 0; i < 50; ++i) {
    ASSERT_TRUE(
        PostThreadMessageA(worker.ThreadID(), WM_APP + 100 + i, i, -static_cast<LPARAM>(i)));
  }
  PostThreadMessageA(worker.ThreadID(), Collector::kStop, 0, 0);
  worker.go = true;
  worker.WaitFor();
  ASSERT_EQ(worker.seen.size(), 50u);
  for (UINT i = 0; i < 50; ++i) {
    EXPECT_EQ(worker.seen[i].message, WM_APP + 100 + i);
    EXPECT_EQ(worker.seen[i].wParam, i);
    EXPECT_EQ(worker.seen[i].lParam, -static_cast<LPARAM>(i));
  }
}

TEST(ThreadQueue, PostsBeforeResumeWaitForTheThread) {
  Collector worker;
  ASSERT_TRUE(PostThreadMessageA(worker.ThreadID(), WM_APP + 7, 0, 0));
  PostThreadMessageA(worker.ThreadID(), Collector::kStop, 0, 0);
  worker.go = true;
  worker.Resume();
  worker.WaitFor();
  ASSERT_EQ(worker.seen.size(), 1u);
  EXPECT_EQ(worker.seen[0].message, WM_APP + 7);
}

TEST(ThreadQueue, PostToAnEndedOrUnknownThreadFails) {
  Idle worker;
  DWORD id = worker.ThreadID();
  worker.Resume();
  worker.WaitFor();
  EXPECT_TRUE(worker.Finished());
  EXPECT_FALSE(PostThreadMessageA(id, WM_APP, 0, 0));
  EXPECT_FALSE(PostThreadMessageA(0, WM_APP, 0, 0));
  EXPECT_FALSE(PostThreadMessageA(0xFFFFFFF0u, WM_APP, 0, 0));
}

TEST(ThreadQueue, PeekNeverWaitsAndRemovesOnlyWithRemoveFlag) {
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_APP + 3, 1, 2));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_APP + 3);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_EQ(msg.lParam, 2);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(ThreadQueue, EachThreadHasItsOwnIdentifier) {
  Idle a, b;
  EXPECT_NE(a.ThreadID(), b.ThreadID());
  EXPECT_NE(a.ThreadID(), 0u);
  EXPECT_NE(a.ThreadID(), GetCurrentThreadId());
}

}  // namespace
