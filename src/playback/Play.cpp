#include "playback/Play.h"

#include <cstdio>

#include "platform/wave/WaveFormat.h"
#include "playback/WaveFile.h"

namespace {

// WaveOutProc's hand-over of a returned block: wParam is the device it came from. It goes
// through the player's own queue, so that it keeps its place among the control messages.
constexpr UINT WM_WAVE_BLOCK_DONE = WM_APP + 410;

constexpr DWORD kPlayFlags = CALLBACK_FUNCTION | WAVE_MAPPED;
constexpr DWORD kFullVolume = 0xFF00FF00;
constexpr DWORD kTurnMilliseconds = 10;

}  // namespace

PlayWave::PlayWave(bool createSuspended) {
  if (!createSuspended) Resume();
}

// The loop closes every device it opens before it ends; the buffers go with the members.
PlayWave::~PlayWave() { WaitFor(); }

void PlayWave::SetPrompt(UINT waveDeviceID, const std::string& fileName,
                         const std::string& promptKind, DWORD ownerThreadID, LONG timeoutSeconds) {
  std::lock_guard lock(promptLock_);
  offered_ = PromptSettings{waveDeviceID, fileName, promptKind, ownerThreadID, timeoutSeconds};
}

void PlayWave::TakePromptSettings() {
  std::lock_guard lock(promptLock_);
  WaveDeviceID = offered_.waveDeviceID;
  PromptFile = offered_.fileName;
  PromptKind = offered_.promptKind;
  OwnerThreadID = offered_.ownerThreadID;
  TimeoutSeconds = offered_.timeoutSeconds;
}

void PlayWave::Dispatch(TMessage& Message) {
  switch (Message.Msg) {
    case WM_STOP_WAVE:
      StopWave();
      break;
    case WM_PLAY_NEXT:
      PlayNext();
      break;
    case WM_WAVE_BLOCK_DONE:
      // A block of a device closed since is dropped.
      if (!Stopped && Device != nullptr &&
          reinterpret_cast<HWAVEOUT>(Message.WParam) == Device.load()) {
        BlockDone();
      }
      break;
    default:
      TWorkerThread::Dispatch(Message);
  }
}

void PlayWave::Execute() {
  Stopped = false;
  AwaitingResponse = false;
  IdleTime = 0;
  PlayPrompt();
  while (!Stopped) {
    Sleep(kTurnMilliseconds);
    if (AwaitingResponse) {
      IdleTime += kTurnMilliseconds;
    } else {
      IdleTime = 0;
    }
    // Only while a response is awaited: a timeout of 0 or less thus closes the call once,
    // in the first turn after the prompt has ended, rather than in every turn.
    if (AwaitingResponse && IdleTime >= static_cast<std::int64_t>(TimeoutSeconds) * 1000) {
      AwaitingResponse = false;
      IdleTime = 0;
      PostLog("Timeout... Closing call.");
      PostCloseCall();
    }
    PumpMessage();
  }
  PostLog("Wave thread closed");
}

void PlayWave::WaveOutProc(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR, DWORD_PTR) {
  auto* player = reinterpret_cast<PlayWave*>(dwInstance);
  if (player->Stopped || uMsg != WOM_DONE || hwo != player->Device.load()) return;
  PostThreadMessageA(player->ThreadID(), WM_WAVE_BLOCK_DONE, reinterpret_cast<WPARAM>(hwo), 0);
}

void PlayWave::PlayPrompt() {
  BlockCount = 0;
  BlocksSent = 0;
  DataLength = 0;
  TakePromptSettings();
  PostLog("Initializing greeting message.");
  std::string why;
  std::optional<WaveData> wave = LoadWaveFile(PromptFile, &why);
  if (!wave) {
    // The log line is the same for every cause; the operator must learn which it was.
    std::fprintf(stderr, "playback: %s: %s\n", PromptFile.empty() ? "\"\"" : PromptFile.c_str(),
                 why.c_str());
    PostLog("Failed to open wave file.");
    return;
  }
  Format = std::move(wave->Format);
  Samples = std::move(wave->Samples);
  DataLength = wave->DataLength;
  BlockCount = PromptBlockCount(DataLength);
  PointHeaderAt(0);

  HWAVEOUT device = nullptr;
  const auto* format = reinterpret_cast<const WAVEFORMATEX*>(Format.data());
  MMRESULT opened = waveOutOpen(&device, WaveDeviceID, format,
                                reinterpret_cast<DWORD_PTR>(&PlayWave::WaveOutProc),
                                reinterpret_cast<DWORD_PTR>(this), kPlayFlags);
  if (opened != MMSYSERR_NOERROR) {
    // The log line blames the device; the operator also needs to know it was the file.
    if (opened == WAVEOUT_ERR_BADFORMAT) {
      std::fprintf(stderr, "playback: %s: %s cannot be played; convert it to 16-bit PCM\n",
                   PromptFile.c_str(), wave::DescribeFormat(*format).c_str());
    }
    PostLog("Failed to play wave file on device " +
            std::to_string(static_cast<std::int32_t>(WaveDeviceID)));
    PostCloseCall();
    Format = {};
    ReleasePlayback();
    return;
  }
  Device = device;
  Format = {};
  if (waveOutPrepareHeader(device, &Header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    waveOutClose(device);
    Device = nullptr;
    PostLog("Wave file header error.");
    ReleasePlayback();
    return;
  }
  waveOutSetVolume(device, kFullVolume);
  if (waveOutWrite(device, &Header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    waveOutUnprepareHeader(device, &Header, sizeof(WAVEHDR));
    waveOutClose(device);
    Device = nullptr;
    PostCloseCall();
    PostLog("Failed to play greetings.");
    ReleasePlayback();
    return;
  }
  BlocksSent = 1;
  PromptPlaying = true;
}

void PlayWave::BlockDone() {
  HWAVEOUT device = Device;
  if (BlocksSent < BlockCount) {
    waveOutUnprepareHeader(device, &Header, sizeof(WAVEHDR));
    PointHeaderAt(BlocksSent);
    if (waveOutPrepareHeader(device, &Header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
        waveOutWrite(device, &Header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      // The prompt can never reach its end now; the player waits for the monitor.
      waveOutUnprepareHeader(device, &Header, sizeof(WAVEHDR));
      waveOutClose(device);
      Device = nullptr;
      PromptPlaying = false;
      ReleasePlayback();
      return;
    }
    ++BlocksSent;
    return;
  }
  PromptPlaying = false;
  if (EndMark == "End") {
    PostCloseCall();
    EndMark = "";
  } else {
    AwaitingResponse = true;
  }
}

void PlayWave::PlayNext() {
  BlocksSent = 0;
  BlockCount = 0;
  TakePromptSettings();
  StopPlayback();
  PostLog("Playing GoodBye.");
  AwaitingResponse = false;
  if (PromptKind == "Last") EndMark = "End";
  PlayPrompt();
}

void PlayWave::StopWave() {
  BlocksSent = BlockCount;
  StopPlayback();
  Stopped = true;
}

void PlayWave::StopPlayback() {
  HWAVEOUT device = Device;
  if (device == nullptr) return;
  waveOutReset(device);
  // The block the reset returns ends a prompt still playing; its hand-over is dropped below,
  // so its end is taken here.
  if (PromptPlaying) {
    PromptPlaying = false;
    if (EndMark == "End") {
      PostCloseCall();
      EndMark = "";
    }
  }
  waveOutUnprepareHeader(device, &Header, sizeof(WAVEHDR));
  waveOutClose(device);
  Device = nullptr;
  ReleasePlayback();
}

void PlayWave::PointHeaderAt(DWORD block) {
  Header = WAVEHDR{};
  Header.lpData =
      reinterpret_cast<char*>(Samples.data()) + static_cast<std::size_t>(block) * BlockSize;
  Header.dwBufferLength = PromptBlockLength(block, DataLength);
}

void PlayWave::ReleasePlayback() {
  Samples = {};
  Header = WAVEHDR{};
}

void PlayWave::PostCloseCall() { PostThreadMessageA(OwnerThreadID, WM_CLOSE_CALL, ThreadID(), 0); }
