#pragma once
// The in-process telephony service behind the line API: sessions with their message queues,
// the line devices of the telephony configuration, the open lines and their calls.
//
// One lock guards the tables. It is never held while a provider runs (Open, Close, Answer,
// ...), so a provider may report from inside an operation, and an operation that a closing
// line is still finishing makes the others wait for that line alone.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/KeyPace.h"
#include "platform/tapi/LineProvider.h"
#include "platform/tapi/Tapi.h"

namespace tapi {

// Where the lines are read from when the service lists them: at the start of a session
// while no other session exists; lines.ini beside the executable unless set here.
void SetLinesFile(std::string path);

// What a restart of the telephony service does to its clients: every session ends as if it
// had called lineShutdown, and its handle is no longer valid.
void EndAllSessions();

class TelephonyService {
 public:
  static TelephonyService& Instance();

  LONG Initialize(DWORD* numDevices, HLINEAPP* app);
  LONG Shutdown(HLINEAPP app);
  void EndAllSessions();
  void SetLinesFile(std::string path);
  LONG NegotiateVersion(HLINEAPP app, DWORD device, DWORD low, DWORD high, DWORD* version);
  LONG GetDevCaps(HLINEAPP app, DWORD device, DWORD version, LINEDEVCAPS* record);
  LONG Open(HLINEAPP app, DWORD device, DWORD version, DWORD callbackInstance, DWORD privileges,
            DWORD mediaModes, HLINE* line);
  LONG Close(HLINE line);
  LONG SetStatusMessages(HLINE line, DWORD lineStates);
  LONG GetMessage(HLINEAPP app, LINEMESSAGE* message, DWORD timeout);

  LONG Answer(HCALL call);
  LONG Drop(HCALL call);
  LONG Deallocate(HCALL call);
  LONG MonitorDigits(HCALL call, DWORD digitModes);
  LONG GetCallInfo(HCALL call, LINECALLINFO* record);
  LONG GetWaveOutId(HCALL call, VARSTRING* record);

 private:
  class Events;
  using Lock = std::unique_lock<std::mutex>;

  struct Device {
    std::optional<LineSection> section;
    std::shared_ptr<LineProvider> provider;  // none: the line cannot be opened
    HLINE line = 0;                          // while open
    HLINEAPP owner = 0;                      // while open, and after a loss until closed
    DWORD callbackInstance = 0;
    DWORD lineStates = 0;  // LINEDEVSTATE_* the owner asked to hear of
    std::shared_ptr<Events> events;
    bool changing = false;  // the provider's Open or Close runs outside the lock
    bool lost = false;      // the provider reported LineClosed; its Close is still due
  };
  struct Call {
    size_t device;
    HLINE line;
    ProviderCallId id;
    DWORD state;
    bool answered = false;
    bool monitoringDigits = false;
    KeyPace keys{};
  };
  // What an operation on a call needs outside the lock.
  struct CallTarget {
    std::shared_ptr<LineProvider> provider;
    ProviderCallId id;
  };

  TelephonyService() = default;

  // Reports of the provider of device `device` while it was opened as `line`.
  void CallOffered(size_t device, HLINE line, ProviderCallId id);
  void Ringing(size_t device, HLINE line);
  void CallStateChanged(size_t device, HLINE line, ProviderCallId id, DWORD state);
  void DigitReceived(size_t device, HLINE line, ProviderCallId id, char key);
  void LineClosed(size_t device, HLINE line);

  // The rest run with the lock held.
  LONG LoadDevices();
  // The device while it is open as `line`, else null: reports of a closed line are dropped.
  Device* OpenDevice(size_t device, HLINE line);
  std::map<HCALL, Call>::iterator FindCall(size_t device, ProviderCallId id);
  void Post(HLINEAPP owner, const LINEMESSAGE& message);
  // The key messages of `call` that wait in the owner's queue: how many, and away with them.
  std::size_t QueuedKeys(HLINEAPP owner, HCALL call) const;
  void ForgetKeys(HLINEAPP owner, HCALL call);
  // "line 0 [poll]", for what standard error says of a line.
  std::string LineName(size_t device) const;
  void PostToOwner(const Device& device, DWORD hDevice, DWORD messageId, DWORD param1, DWORD param2,
                   DWORD param3);
  // Forgets the device's line and calls, then closes the provider with the lock released.
  void CloseDevice(Lock& lock, size_t device);
  void CloseLinesOf(Lock& lock, HLINEAPP app);
  // Once no session is left, the providers go (with the lock released).
  void ReleaseUnusedDevices(Lock& lock);

  std::mutex mutex_;
  std::condition_variable changed_;  // messages queued, sessions ended, Open/Close finished
  std::map<HLINEAPP, std::deque<LINEMESSAGE>> sessions_;
  std::vector<Device> devices_;
  std::map<HLINE, size_t> lines_;
  std::map<HCALL, Call> calls_;
  std::string linesFile_;
  // Handles are never reused, so a stale one can only miss.
  DWORD nextApp_ = 0x00010000, nextLine_ = 0x00020000, nextCall_ = 0x00030000;
};

}  // namespace tapi
