// The console front end: the line monitor without windows. Every log line goes to standard
// output as it arrives; SIGINT or SIGTERM stops the monitor, and the program ends once the
// monitor has closed the line (exit code 0). A monitor that ends by itself (settings that do
// not load, a line that does not open) ends the program with exit code 1, so that a service
// manager can start it again.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/tapi/BuiltInLines.h"
#include "platform/threads/MessageWindow.h"
#include "platform/threads/WorkerMessages.h"
#include "settings/SettingsFile.h"
#include "shell/FrontEnds.h"
#include "shell/StopSignals.h"
#include "telephony/Processor.h"

namespace {

// How long a stopping monitor may take to close its call and its line.
constexpr auto kStopDeadline = std::chrono::seconds(10);
// How often the loop looks whether the monitor has ended by itself. A monitor's last act is
// a log line, whose wake-up brings the short turn; otherwise an idle line costs one wake-up
// a second here instead of twenty.
constexpr int kTurnMilliseconds = 50;
constexpr int kIdleTurnMilliseconds = 1000;

LRESULT PrintLogLine(UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_LOG_MESSAGE) {
    std::fputs(reinterpret_cast<const char*>(wParam), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int RunConsole() {
  // Before any thread starts, so that the signals wait for this loop.
  StopSignals stop;
  // A reader of the log that went away must not end the monitor in the middle of a call.
  std::signal(SIGPIPE, SIG_IGN);
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!stop.Ready() || wake < 0) {
    std::perror("quorvane: console");
    return 1;
  }
  HWND window = CreateMessageWindow(PrintLogLine, [wake] {
    std::uint64_t one = 1;
    // It fails only on a full counter, which wakes the loop just the same.
    [[maybe_unused]] ssize_t written = ::write(wake, &one, sizeof one);
  });
  SetMainWindow(window);
  tapi::RegisterBuiltInLineProviders();
  WriteFirstStartDefaults(SettingsFilePath(), ExecutableFolder());

  auto* monitor = new TeleProcessor();
  monitor->Resume();
  bool stopping = false;
  auto deadline = std::chrono::steady_clock::time_point::max();
  bool woken = false;
  while (!monitor->Finished()) {
    pollfd ready[2] = {{stop.Descriptor(), POLLIN, 0}, {wake, POLLIN, 0}};
    ::poll(ready, 2, woken || stopping ? kTurnMilliseconds : kIdleTurnMilliseconds);
    woken = (ready[1].revents & POLLIN) != 0;
    if (woken) {
      std::uint64_t wakeUps;
      [[maybe_unused]] ssize_t taken = ::read(wake, &wakeUps, sizeof wakeUps);
    }
    ServeSentMessages(window);
    if ((ready[0].revents & POLLIN) != 0 && stop.WaitFor(0) && !stopping) {
      stopping = true;
      monitor->RequestStop();
      deadline = std::chrono::steady_clock::now() + kStopDeadline;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "quorvane: the line monitor did not stop within %lld seconds\n",
                   static_cast<long long>(kStopDeadline.count()));
      std::fflush(stdout);
      std::_Exit(1);  // its thread still runs: nothing may be torn down under it
    }
  }
  delete monitor;
  SetMainWindow(nullptr);
  DestroyMessageWindow(window);
  ::close(wake);
  return stopping ? 0 : 1;
}
