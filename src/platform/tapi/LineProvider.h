#pragma once
// The contract between the telephony service and one kind of line (sip, script, ...).
// A provider reports upward by calling its LineEvents; the service turns those reports into
// line messages for the session that owns the line.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/BaseTypes.h"

namespace tapi {

// A call as the provider knows it; unique within the provider for the process's lifetime.
using ProviderCallId = std::uint64_t;

struct LineCapabilities {
  std::string lineName;      // shown in the Options dialog's "Device" column
  std::string providerInfo;  // shown in its "Provider" column
  DWORD mediaModes;          // LINEMEDIAMODE_* the line supports
};

// Thread-safe; providers call these from their own threads and never while holding a lock
// that a LineProvider operation also takes.
class LineEvents {
 public:
  virtual ~LineEvents() = default;
  // A new call in state offering.
  virtual void CallOffered(ProviderCallId call) = 0;
  // The line rings for its offered call; providers repeat it about every 5 seconds.
  virtual void Ringing() = 0;
  // LINECALLSTATE_CONNECTED, _DISCONNECTED or _IDLE. After IDLE the provider reports
  // nothing more for the call.
  virtual void CallStateChanged(ProviderCallId call, DWORD callState) = 0;
  // One key press: '0'-'9', '*', '#', 'A'-'D'. Passed on only while digits are monitored.
  virtual void DigitReceived(ProviderCallId call, char key) = 0;
  // The line has gone (device lost); no further reports follow.
  virtual void LineClosed() = 0;
};

// Operations run on the caller's thread (the line owner's) and return promptly; what they
// start may finish later and is then reported through LineEvents. The service never holds a
// lock of its own while it calls them, so a provider may report from inside an operation.
class LineProvider {
 public:
  virtual ~LineProvider() = default;
  // Any thread, also while another thread owns the open line (the Options dialog lists
  // lines while the monitor holds one).
  virtual LineCapabilities Capabilities() const = 0;
  // 0, or a LINEERR_ result with the reason written to standard error. `events` stays valid
  // until Close has returned.
  virtual LONG Open(LineEvents* events) = 0;
  // Ends every call and stops all reports before it returns. The service still calls
  // Release afterwards for each call it knew, so Release must accept a call Close ended.
  // After a LineClosed report, Close is called later from a service caller's thread.
  virtual void Close() = 0;
  virtual LONG Answer(ProviderCallId call) = 0;
  // Hangs up (or declines an unanswered call); IDLE is reported when it is done.
  virtual LONG Drop(ProviderCallId call) = 0;
  // The service has forgotten the call; the provider frees what it kept for it.
  virtual void Release(ProviderCallId call) = 0;
  // Digit monitoring turned on or off for the call (lineMonitorDigits). The service passes
  // on digits only while it is on; a provider may use this to start or stop detecting them.
  virtual void MonitorDigits(ProviderCallId /*call*/, bool /*on*/) {}
  // The caller's number as text without control characters; "" when withheld or unknown.
  virtual std::string CallerID(ProviderCallId call) = 0;
  // The call's "wave/out" device identifier, registered with the wave layer while the call
  // exists.
  virtual std::optional<UINT> WaveOutDevice(ProviderCallId call) = 0;
};

// One section of lines.ini: its name and its keys (names in lower case).
struct LineSection {
  std::string name;
  std::map<std::string, std::string> keys;
};

// Makes the provider of one line; null with a message on standard error when the section
// cannot make a line. Called when the service lists its lines (at the start of its first
// session), so it must not take sockets or threads before Open, nor call the service.
using ProviderFactory = std::function<std::unique_ptr<LineProvider>(const LineSection&)>;

// Kinds of line by their `type` key. Registering a type again replaces its factory. Lines
// are listed with the types registered at that moment, so a program registers its kinds
// before its first session.
void RegisterLineProviderType(const std::string& type, ProviderFactory factory);

}  // namespace tapi
