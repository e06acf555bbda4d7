#pragma once
// The main window of a test: a thread of its own owns a message window, set as the main
// window while the object lives, and records every WM_LOG_MESSAGE line it is sent. The same
// thread stands in for the thread a worker reports to: it records the messages posted to
// ThreadID() as well, in one timeline with the log lines, in the order they were made
// (a message posted before a line was sent is recorded before it).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/MessageWindow.h"
#include "platform/threads/WorkerMessages.h"

struct LogEvent {
  enum class Kind { Line, Posted };
  Kind kind;
  std::string line;  // Line: the log text
  UINT message = 0;  // Posted: the message, with its parameters
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::chrono::steady_clock::time_point at;  // when it reached this thread
};

class LogWindow {
 public:
  LogWindow();
  ~LogWindow();
  LogWindow(const LogWindow&) = delete;
  LogWindow& operator=(const LogWindow&) = delete;

  // The thread to post to, as a worker's owner.
  DWORD ThreadID() const { return threadId_; }

  std::vector<std::string> Lines() const;
  std::vector<LogEvent> Timeline() const;
  // The messages with number `message` posted so far.
  std::vector<LogEvent> Posted(UINT message) const;
  std::size_t CountLine(const std::string& line) const;

  // Waits until `ready` holds for the timeline; false when `timeout` ran out first.
  bool WaitFor(const std::function<bool(const std::vector<LogEvent>&)>& ready,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool WaitForLine(const std::string& line, std::size_t times = 1,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool WaitForPosted(UINT message, std::size_t times = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  void Run();
  void TakePostedLocked();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<LogEvent> timeline_;
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
  bool ready_ = false;
  bool woken_ = false;
  bool quit_ = false;
  std::thread thread_;
};
