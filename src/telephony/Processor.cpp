#include "telephony/Processor.h"

#include <mutex>

#include "playback/Play.h"

PlayWave* ActivePlayer = nullptr;
std::string CallerID;

namespace {

// Held by the monitor that runs. A monitor activated while an earlier one is still closing
// waits here: the line has one owner, and the unit state belongs to one monitor.
std::mutex& MonitorRunning() {
  static std::mutex* running = new std::mutex;  // never destroyed: a monitor may end at exit
  return *running;
}

}  // namespace

TeleProcessor::TeleProcessor(std::string settingsPath) : settingsPath_(std::move(settingsPath)) {}

TeleProcessor::~TeleProcessor() { WaitFor(); }

void TeleProcessor::RequestStop() { StopRequested = true; }

void TeleProcessor::Execute() {
  std::lock_guard running(MonitorRunning());
  // Not cleared here: a Deactivate that came before this thread ran must still stop it.
  if (StopRequested) return;
  if (!LoadConfiguration()) return;
  PostLog("Configuration loaded.");
  if (!OpenLine()) return;
  while (!StopRequested) {
    PumpMessage();
    Sleep(100);
    LINEMESSAGE message;
    LONG result = lineGetMessage(LineAppHandle, &message, 0);
    if (result == LINEERR_INVALAPPHANDLE) {
      PostLog("LINEERR_INVALAPPHANDLE");
      StopRequested = true;
    } else if (result == 0) {
      HandleLineMessage(message);
    }
  }
  CloseCall();
  // No player outlives its monitor: its last log line must not race the front end's exit.
  ReleasePlayer();
  lineClose(LineHandle);
  lineShutdown(LineAppHandle);
  PostLog("Monitoring thread closed");
}

bool TeleProcessor::LoadConfiguration() {
  MonitorSettings settings;
  if (!LoadMonitorSettings(settingsPath_, &settings)) {
    PostLog("Invalid configuration");
    return false;
  }
  WelcomeFile = settings.welcome;
  ByeFile = settings.bye;
  Timeout = settings.timeout;
  OptionCount = settings.options;
  DeviceID = static_cast<DWORD>(settings.device);
  PoolFile = settings.poolfile;
  return true;
}

bool TeleProcessor::OpenLine() {
  DWORD devices = 0;
  DWORD version = TAPI_CURRENT_VERSION;
  LINEINITIALIZEEXPARAMS params{};
  params.dwTotalSize = sizeof params;
  params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  if (lineInitializeExA(&LineAppHandle, nullptr, nullptr, "Quorvane", &devices, &version,
                        &params) != 0) {
    PostLog("Telephony Initialization Error.");
    return false;
  }
  PostLog("Telephony Initialized.");
  // On the failures below, what was set up so far goes too: the thread ends here.
  if (lineOpenA(LineAppHandle, DeviceID, &LineHandle, version, 0, 0, LINECALLPRIVILEGE_OWNER,
                LINEMEDIAMODE_AUTOMATEDVOICE, nullptr) != 0) {
    lineShutdown(LineAppHandle);
    PostLog("Error opening line.");
    return false;
  }
  PostLog("Telephone line take over complete.");
  constexpr DWORD kLineStates =
      LINEDEVSTATE_RINGING | LINEDEVSTATE_DISCONNECTED | LINEDEVSTATE_OPEN | LINEDEVSTATE_CLOSE;
  if (lineSetStatusMessages(LineHandle, kLineStates, 0) != 0) {
    lineClose(LineHandle);
    lineShutdown(LineAppHandle);
    PostLog("Status message setup failed.");
    return false;
  }
  PostLog("Starting monitoring thread.");
  return true;
}

void TeleProcessor::HandleLineMessage(const LINEMESSAGE& message) {
  switch (message.dwMessageID) {
    case LINE_CALLSTATE:
      CallStateChanged(message);
      break;
    case LINE_CLOSE:
      LineClosed();
      break;
    case LINE_LINEDEVSTATE:
      if (message.dwParam1 == LINEDEVSTATE_RINGING) Ringing();
      break;
    case LINE_MONITORDIGITS:
      if (message.dwParam2 == LINEDIGITMODE_DTMF) KeyPressed(static_cast<char>(message.dwParam1));
      break;
    case LINE_APPNEWCALL:
      if (message.dwParam3 == LINECALLPRIVILEGE_OWNER) NewCall(message.dwParam2);
      break;
    default:
      break;
  }
}

void TeleProcessor::Dispatch(TMessage& Message) {
  if (Message.Msg != WM_CLOSE_CALL) {
    TWorkerThread::Dispatch(Message);
    return;
  }
  // A player replaced at a ring may still ask to close "its" call, which is gone: only the
  // current player's request closes the current call.
  if (ActivePlayer != nullptr && Message.WParam == ActivePlayer->ThreadID()) CloseCall();
}

void TeleProcessor::CloseCall() {
  if (ActivePlayer != nullptr) PostThreadMessageA(ActivePlayer->ThreadID(), WM_STOP_WAVE, 0, 0);
  if (CallHandle != 0) {
    lineDrop(CallHandle, nullptr, 0);
    lineDeallocateCall(CallHandle);
    PostLog("Call closed.");
  }
}
