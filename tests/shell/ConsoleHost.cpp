// `quorvane --console` with a scripted line, for tests that run the console front end as a
// child process. Its lines.ini names the script line "host". With arguments, a call from
// argv[1] is offered once the line is open and rings until its digits are monitored; then
// the keys of argv[2] are pressed.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/tapi/script/ScriptLine.h"
#include "platform/wave/CaptureDevice.h"
#include "shell/FrontEnds.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  // The caller's thread must leave the stop signals to the console's loop.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  tapi::script::RegisterScriptLineProvider();
  wave::CaptureDevice capture;
  auto line = tapi::script::ScriptLine::Create("host", capture.Factory());
  std::atomic<bool> done{false};
  std::thread caller([&] {
    if (argc < 2) return;
    tapi::ProviderCallId call = 0;
    while (!done && call == 0) {
      if (line->WaitUntilOpen(true, 50ms)) call = line->Offer(argv[1]);
    }
    // A telephone rings again and again until it is answered.
    auto monitored = [](const tapi::script::CallTrace& trace) { return trace.monitoringDigits; };
    while (!done && call != 0) {
      line->Ring();
      if (line->WaitFor(call, monitored, 300ms)) break;
    }
    if (!done && argc > 2) line->Press(call, argv[2]);
  });
  int code = RunConsole();
  done = true;
  caller.join();
  return code;
}
