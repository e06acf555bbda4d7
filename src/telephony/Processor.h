#pragma once
// The line monitor: the worker that holds the telephony session and the line while
// monitoring is on, answers each call, plays its prompts through a PlayWave and records the
// votes in the pool file.
#include <atomic>
#include <string>

#include "platform/tapi/Tapi.h"
#include "platform/threads/WorkerThread.h"
#include "settings/SettingsFile.h"

class PlayWave;

// State of the monitor that runs (one at a time), on its thread only: the player of the
// current or last call, and the caller ID of the last answered call.
extern PlayWave* ActivePlayer;
extern std::string CallerID;

class TeleProcessor : public TWorkerThread {
 public:
  // Created suspended: the creator calls Resume. The settings are read when the thread runs.
  explicit TeleProcessor(std::string settingsPath = SettingsFilePath());
  // Waits for the thread, which must not run on in a destroyed object: stop it first, and
  // keep serving its log lines meanwhile.
  ~TeleProcessor() override;

  // Any thread; returns at once. A stop asked for before the thread runs is kept.
  void RequestStop();

  void Dispatch(TMessage& Message) override;

 protected:
  void Execute() override;

 private:
  bool LoadConfiguration();
  bool OpenLine();
  void CloseCall();
  void HandleLineMessage(const LINEMESSAGE& message);

  // The call handling (CallHandling.cpp).
  void CallStateChanged(const LINEMESSAGE& message);
  void LineClosed();
  void Ringing();
  void KeyPressed(char key);
  void NewCall(HCALL call);
  UINT GetWaveOutID();
  void GetCallerID();
  void RecordOption(const std::string& digit);
  // Stops ActivePlayer, waits for its thread to end and releases it.
  void ReleasePlayer();

  const std::string settingsPath_;
  std::string WelcomeFile;
  std::string ByeFile;
  LONG Timeout = 0;
  LONG OptionCount = 0;
  DWORD DeviceID = 0;
  std::string PoolFile;
  std::atomic<bool> StopRequested{false};
  UINT WaveOutID = 0;
  HLINEAPP LineAppHandle = 0;
  HLINE LineHandle = 0;
  HCALL CallHandle = 0;
};
