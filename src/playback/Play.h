#pragma once
// The prompt player of one call: it plays the call's prompt files to the call's wave output
// in blocks, and after a prompt that is not the last one it counts the time without a
// response. Used by the line monitor:
//   auto* player = new PlayWave(true);
//   player->SetPrompt(waveDeviceID, welcome, "", GetCurrentThreadId(), timeout);
//   player->Resume();
//   ... SetPrompt(..., bye, "Last", ...) then PostThreadMessageA(player->ThreadID(), WM_PLAY_NEXT,
//   0, 0)
//   ... PostThreadMessageA(player->ThreadID(), WM_STOP_WAVE, 0, 0); player->WaitFor(); delete
//   player;
//
// WM_CLOSE_CALL, posted to the owner thread, carries the player's ThreadID() as wParam (lParam
// 0), so that the monitor can tell a request of the player it runs from one of a player it
// has already replaced.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads/WorkerThread.h"
#include "platform/wave/WaveOut.h"
#include "playback/PromptBlocks.h"

class PlayWave final : public TWorkerThread {
 public:
  // Threads of ours always begin suspended: with createSuspended true the creator resumes
  // the player after SetPrompt; with false the player resumes itself here.
  explicit PlayWave(bool createSuspended);
  // Waits for the player's thread: stop it first with WM_STOP_WAVE.
  ~PlayWave() override;

  // From any thread; the player takes the new set at the start of its next playback.
  void SetPrompt(UINT waveDeviceID, const std::string& fileName, const std::string& promptKind,
                 DWORD ownerThreadID, LONG timeoutSeconds);

  void Dispatch(TMessage& Message) override;

 protected:
  void Execute() override;

 private:
  struct PromptSettings {
    UINT waveDeviceID = 0;
    std::string fileName;
    std::string promptKind;
    DWORD ownerThreadID = 0;
    LONG timeoutSeconds = 0;
  };

  static void WaveOutProc(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                          DWORD_PTR dwParam2);
  void TakePromptSettings();
  void PlayPrompt();
  void BlockDone();
  void PlayNext();
  void StopWave();
  void StopPlayback();
  void PointHeaderAt(DWORD block);
  void ReleasePlayback();
  void PostCloseCall();

  std::mutex promptLock_;
  PromptSettings offered_;  // under promptLock_

  // The player's own copy of the prompt settings.
  UINT WaveDeviceID = 0;
  std::string PromptFile;
  std::string PromptKind;
  DWORD OwnerThreadID = 0;
  LONG TimeoutSeconds = 0;

  // Read by WaveOutProc in the notification context.
  std::atomic<bool> Stopped{false};
  std::atomic<HWAVEOUT> Device{nullptr};

  bool AwaitingResponse = false;
  // 64 bits: a timeout near the 32-bit limit of seconds is that many thousand milliseconds.
  std::int64_t IdleTime = 0;
  std::string EndMark;
  const DWORD BlockSize = kPromptBlockSize;
  DWORD BlockCount = 0;
  DWORD BlocksSent = 0;
  bool PromptPlaying = false;  // written, and its last block not yet back
  std::vector<BYTE> Format;
  std::vector<BYTE> Samples;
  DWORD DataLength = 0;
  WAVEHDR Header{};
};
