#include "support/LogWindow.h"

#include <algorithm>

namespace {

// How often the thread looks at its queue when nothing is sent to it.
constexpr auto kQueuePoll = std::chrono::milliseconds(2);

}  // namespace

LogWindow::LogWindow() {
  thread_ = std::thread([this] { Run(); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ready_; });
}

LogWindow::~LogWindow() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void LogWindow::Run() {
  DWORD id = GetCurrentThreadId();
  HWND window = CreateMessageWindow(
      [this](UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
        std::lock_guard lock(mutex_);
        // What was posted before this line was sent belongs before it.
        TakePostedLocked();
        if (msg == WM_LOG_MESSAGE) {
          timeline_.push_back(LogEvent{LogEvent::Kind::Line, reinterpret_cast<const char*>(wParam),
                                       0, 0, 0, std::chrono::steady_clock::now()});
        }
        changed_.notify_all();
        return 0;
      },
      [this] {
        std::lock_guard lock(mutex_);
        woken_ = true;
        changed_.notify_all();
      });
  SetMainWindow(window);
  {
    std::lock_guard lock(mutex_);
    window_ = window;
    threadId_ = id;
    ready_ = true;
  }
  changed_.notify_all();
  std::unique_lock lock(mutex_);
  while (!quit_) {
    changed_.wait_for(lock, kQueuePoll, [&] { return woken_ || quit_; });
    woken_ = false;
    TakePostedLocked();
    lock.unlock();
    ServeSentMessages(window);
    lock.lock();
  }
  lock.unlock();
  if (GetMainWindow() == window) SetMainWindow(nullptr);
  DestroyMessageWindow(window);
}

void LogWindow::TakePostedLocked() {
  MSG msg;
  bool any = false;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    timeline_.push_back(LogEvent{LogEvent::Kind::Posted,
                                 {},
                                 msg.message,
                                 msg.wParam,
                                 msg.lParam,
                                 std::chrono::steady_clock::now()});
    any = true;
  }
  if (any) changed_.notify_all();
}

std::vector<std::string> LogWindow::Lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const LogEvent& event : timeline_) {
    if (event.kind == LogEvent::Kind::Line) lines.push_back(event.line);
  }
  return lines;
}

std::vector<LogEvent> LogWindow::Timeline() const {
  std::lock_guard lock(mutex_);
  return timeline_;
}

std::vector<LogEvent> LogWindow::Posted(UINT message) const {
  std::lock_guard lock(mutex_);
  std::vector<LogEvent> posted;
  for (const LogEvent& event : timeline_) {
    if (event.kind == LogEvent::Kind::Posted && event.message == message) posted.push_back(event);
  }
  return posted;
}

std::size_t LogWindow::CountLine(const std::string& line) const {
  std::vector<std::string> lines = Lines();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool LogWindow::WaitFor(const std::function<bool(const std::vector<LogEvent>&)>& ready,
                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ready(timeline_); });
}

bool LogWindow::WaitForLine(const std::string& line, std::size_t times,
                            std::chrono::milliseconds timeout) const {
  return WaitFor(
      [&](const std::vector<LogEvent>& timeline) {
        return static_cast<std::size_t>(
                   std::count_if(timeline.begin(), timeline.end(), [&](const LogEvent& event) {
                     return event.kind == LogEvent::Kind::Line && event.line == line;
                   })) >= times;
      },
      timeout);
}

bool LogWindow::WaitForPosted(UINT message, std::size_t times,
                              std::chrono::milliseconds timeout) const {
  return WaitFor(
      [&](const std::vector<LogEvent>& timeline) {
        return static_cast<std::size_t>(
                   std::count_if(timeline.begin(), timeline.end(), [&](const LogEvent& event) {
                     return event.kind == LogEvent::Kind::Posted && event.message == message;
                   })) >= times;
      },
      timeout);
}
