#pragma once
// A line that a test drives: it offers calls, rings, presses keys, hangs up, loses the line,
// and sees what the telephony service did with each call (answer, drop, digit monitoring,
// release). A lines.ini section `type=script` with `line=<name>` makes the line of that
// name the device of that section; the test creates the line before the service lists its
// lines.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/tapi/LineProvider.h"
#include "platform/tapi/Tapi.h"
#include "platform/wave/WaveDevice.h"

namespace tapi::script {

// What became of one call.
struct CallTrace {
  std::string callerId;
  DWORD state = LINECALLSTATE_OFFERING;  // as last reported to the service
  int answers = 0;
  int drops = 0;
  bool monitoringDigits = false;
  bool released = false;
  std::optional<UINT> waveOutDevice;  // registered from the offer until the release
};

inline constexpr std::chrono::milliseconds kScriptWait = std::chrono::seconds(20);

class ScriptLine : public LineProvider {
 public:
  // Registered under `name`, replacing an earlier line of that name, until destroyed. Each
  // call gets a "wave/out" device made by `waveOut`.
  static std::shared_ptr<ScriptLine> Create(
      const std::string& name, wave::DeviceFactory waveOut,
      LineCapabilities capabilities = {
          "Script line", "Script", LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_INTERACTIVEVOICE});
  ~ScriptLine() override;

  // What Open answers; 0 (open) unless set.
  void SetOpenResult(LONG result);
  // Off: a dropped call stays as it is until ReportIdle, like a line whose hang-up takes a
  // while. On by default: the drop reports idle at once.
  void SetIdleOnDrop(bool idle);

  // The test's side. Each reports at once, from the calling thread, and does nothing while
  // the line is not open (or has been lost).
  ProviderCallId Offer(const std::string& callerId);  // 0 when nothing was offered
  void Ring();
  void Press(ProviderCallId call, const std::string& keys);
  void HangUp(ProviderCallId call);  // the caller hangs up: disconnected
  void ReportIdle(ProviderCallId call);
  void Lose();  // the line goes away

  bool IsOpen() const;
  int Opens() const;
  CallTrace Trace(ProviderCallId call) const;
  // True once `condition` holds, false when `timeout` ran out first.
  bool WaitFor(ProviderCallId call, const std::function<bool(const CallTrace&)>& condition,
               std::chrono::milliseconds timeout = kScriptWait) const;
  bool WaitUntilOpen(bool open, std::chrono::milliseconds timeout = kScriptWait) const;

  // The service's side.
  LineCapabilities Capabilities() const override;
  LONG Open(LineEvents* events) override;
  void Close() override;
  LONG Answer(ProviderCallId call) override;
  LONG Drop(ProviderCallId call) override;
  void Release(ProviderCallId call) override;
  std::string CallerID(ProviderCallId call) override;
  std::optional<UINT> WaveOutDevice(ProviderCallId call) override;
  void MonitorDigits(ProviderCallId call, bool on) override;

 private:
  ScriptLine(std::string name, wave::DeviceFactory waveOut, LineCapabilities capabilities);
  // Runs `report` on the open line's events; reports never overlap each other or Close.
  void Report(const std::function<void(LineEvents&)>& report);
  // Sets the call's state and reports it, unless the call is gone or already idle.
  void ChangeState(ProviderCallId call, DWORD state);
  struct Call {
    CallTrace trace;
    bool deviceRegistered = false;
  };
  // The call's device number when it is still registered; it no longer is afterwards.
  static std::optional<UINT> TakeDevice(Call& call);

  const std::string name_;
  const wave::DeviceFactory waveOut_;
  const LineCapabilities capabilities_;
  std::mutex reportMutex_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  LineEvents* events_ = nullptr;  // while open and not lost
  bool open_ = false;
  int opens_ = 0;
  LONG openResult_ = 0;
  bool idleOnDrop_ = true;
  ProviderCallId nextCall_ = 1;
  std::map<ProviderCallId, Call> calls_;
};

// Makes `type=script` sections name ScriptLines.
void RegisterScriptLineProvider();

}  // namespace tapi::script
