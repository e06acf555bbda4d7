#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/MessageWindow.h"
#include "platform/threads/WorkerThread.h"

namespace {

// Pumps once per step that the test asks for, and logs what Dispatch saw.
class SteppedWorker : public TWorkerThread {
 public:
  std::atomic<int> stepsAsked{0}, stepsDone{0};
  std::atomic<bool> quit{false};
  std::vector<UINT> dispatched;
  std::string logLine = "from the worker";

  void Dispatch(TMessage& message) override {
    dispatched.push_back(message.Msg);
    EXPECT_EQ(message.Result, 0);
  }
  void Step() {
    int target = ++stepsAsked;
    while (stepsDone.load() < target) Sleep(1);
  }

 protected:
  void Execute() override {
    while (!quit.load()) {
      if (stepsDone.load() < stepsAsked.load()) {
        PumpMessage();
        ++stepsDone;
      } else {
        Sleep(1);
      }
    }
    PostLog(logLine);
    PostLog("");
  }
};

TEST(WorkerThread, EachPumpHandsOnAtMostOneMessageInOrder) {
  SteppedWorker worker;
  worker.Resume();
  PostThreadMessageA(worker.ThreadID(), WM_PLAY_NEXT, 0, 0);
  PostThreadMessageA(worker.ThreadID(), WM_STOP_WAVE, 0, 0);
  worker.Step();
  EXPECT_EQ(worker.dispatched, (std::vector<UINT>{WM_PLAY_NEXT}));
  worker.Step();
  worker.Step();  // nothing left: no Dispatch
  EXPECT_EQ(worker.dispatched, (std::vector<UINT>{WM_PLAY_NEXT, WM_STOP_WAVE}));
  worker.quit = true;
  worker.WaitFor();
}

TEST(WorkerThread, PostLogWaitsForTheMainWindowAndSendsEmptyTextAsEmptyLine) {
  std::vector<std::string> log;
  HWND window = CreateMessageWindow(
      [&](UINT msg, WPARAM w, LPARAM) {
        EXPECT_EQ(msg, WM_LOG_MESSAGE);
        EXPECT_NE(w, 0u);
        log.emplace_back(reinterpret_cast<const char*>(w));
        return 0;
      },
      [] {});
  SetMainWindow(window);
  SteppedWorker worker;
  worker.Resume();
  worker.quit = true;
  // This thread owns the window: the worker's lines arrive only as it serves them.
  while (log.size() < 2) {
    ServeSentMessages(window);
    Sleep(1);
  }
  worker.WaitFor();
  EXPECT_EQ(log, (std::vector<std::string>{"from the worker", ""}));
  DestroyMessageWindow(window);
}

}  // namespace
