// Plays one long prompt through the player to a capture device with the clock of a
// telephone line (8000 Hz, 20 ms periods) while busy threads load every core, and reports
// the gaps inside the playback (the device ran dry and then played on), the largest gap, and
// the CPU time that playback cost per second of audio. Target: 0 gaps.
//   playback_bench [--seconds 60] [--busy 16] [--rate 16000]
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave/CaptureDevice.h"
#include "playback/Play.h"
#include "support/WaveFileBuilder.h"

namespace {

struct Options {
  int seconds = 60;
  int busy = 16;
  std::uint32_t rate = 16000;  // the prompt's; the device resamples it to 8000
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    int value = std::atoi(argv[i + 1]);
    if (name == "--seconds")
      options.seconds = value;
    else if (name == "--busy")
      options.busy = value;
    else if (name == "--rate")
      options.rate = static_cast<std::uint32_t>(value);
  }
  return options;
}

wavefile::Bytes SpeechLikePrompt(std::uint32_t rate, int seconds) {
  wavefile::Bytes samples;
  const std::size_t frames = static_cast<std::size_t>(rate) * static_cast<std::size_t>(seconds);
  for (std::size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    double value = 0.4 * std::sin(2 * M_PI * 300 * t) + 0.2 * std::sin(2 * M_PI * 1100 * t);
    wavefile::PutLE16(samples,
                      static_cast<std::uint16_t>(static_cast<std::int16_t>(value * 32767)));
  }
  return wavefile::WaveFile(wavefile::SimpleFormat(1, 1, rate, 16), samples);
}

// CPU time of each thread of this process, in nanoseconds, by thread identifier.
std::vector<std::pair<long, std::uint64_t>> ThreadCpuTimes() {
  std::vector<std::pair<long, std::uint64_t>> times;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return times;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream schedstat(std::string("/proc/self/task/") + entry->d_name + "/schedstat");
    std::uint64_t running = 0;
    if (schedstat >> running) times.emplace_back(std::atol(entry->d_name), running);
  }
  closedir(tasks);
  return times;
}

std::uint64_t CpuOfOthers(const std::set<long>& excluded) {
  std::uint64_t total = 0;
  for (const auto& [tid, nanoseconds] : ThreadCpuTimes()) {
    if (excluded.count(tid) == 0) total += nanoseconds;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = Parse(argc, argv);
  wavefile::TempDir dir;
  std::string prompt = dir.Write("prompt.wav", SpeechLikePrompt(options.rate, options.seconds));

  std::atomic<bool> quit{false};
  std::set<long> excluded{static_cast<long>(gettid())};
  std::mutex excludedMutex;
  std::vector<std::thread> busy;
  for (int i = 0; i < options.busy; ++i) {
    busy.emplace_back([&] {
      {
        std::lock_guard lock(excludedMutex);
        excluded.insert(static_cast<long>(gettid()));
      }
      volatile std::uint64_t sink = 0;
      while (!quit.load(std::memory_order_relaxed)) sink = sink * 6364136223846793005ull + 1;
    });
  }
  while (true) {
    std::lock_guard lock(excludedMutex);
    if (excluded.size() == static_cast<std::size_t>(options.busy) + 1) break;
  }

  wave::CaptureDevice capture({8000, 1}, 160);
  UINT device = wave::RegisterWaveOutDevice(capture.Factory());
  const std::size_t expectedFrames = static_cast<std::size_t>(options.seconds) * 8000;
  std::uint64_t cpuBefore = CpuOfOthers(excluded);
  auto player = std::make_unique<PlayWave>(true);
  player->SetPrompt(device, prompt, "", GetCurrentThreadId(), 3600);
  player->Resume();
  bool complete = capture.WaitFor(
      [&](const std::vector<wave::CapturedPlayback>& playbacks) {
        return !playbacks.empty() && playbacks[0].Frames() >= expectedFrames;
      },
      std::chrono::seconds(options.seconds * 2 + 30));
  std::uint64_t cpuUsed = CpuOfOthers(excluded) - cpuBefore;
  PostThreadMessageA(player->ThreadID(), WM_STOP_WAVE, 0, 0);
  player->WaitFor();
  player.reset();
  quit = true;
  for (std::thread& thread : busy) thread.join();
  wave::UnregisterWaveOutDevice(device);

  std::vector<wave::CapturedPlayback> playbacks = capture.Playbacks();
  if (!complete || playbacks.size() != 1) {
    std::printf("playback did not complete: %zu of %zu frames heard\n",
                playbacks.empty() ? std::size_t{0} : playbacks[0].Frames(), expectedFrames);
    return 2;
  }
  const wave::CapturedPlayback& playback = playbacks[0];
  double largestGapMs = std::chrono::duration<double, std::milli>(playback.LargestGap()).count();
  double cpuMsPerSecond = static_cast<double>(cpuUsed) / 1e6 / options.seconds;
  std::printf(
      "prompt: %d s at %u Hz, 16-bit mono; device 8000 Hz mono, 20 ms periods; "
      "%d busy threads\n",
      options.seconds, options.rate, options.busy);
  std::printf("frames heard: %zu\n", playback.Frames());
  std::printf("gaps: %zu\n", playback.Gaps());
  std::printf("largest gap: %.1f ms\n", largestGapMs);
  std::printf("playback CPU (player, notice and device threads): %.3f ms per second of audio\n",
              cpuMsPerSecond);
  return playback.Gaps() == 0 ? 0 : 1;
}
