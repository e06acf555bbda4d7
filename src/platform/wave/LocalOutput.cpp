#include "platform/wave/LocalOutput.h"

#include <pulse/simple.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/wave/PacedClock.h"

namespace wave {
namespace {

constexpr std::size_t kPeriodFrames = kLocalOutputFormat.sampleRate / 100;  // 10 ms
constexpr pa_usec_t kServerBufferMicroseconds = 40'000;

class LocalOutput : public Device {
 public:
  ~LocalOutput() override { Stop(); }
  DeviceFormat Format() const override { return kLocalOutputFormat; }

  void Start(PlayoutSource* source) override {
    Stop();
    stop_.Clear();
    thread_ = std::thread([this, source] { Run(*source); });
  }

  void Stop() override {
    if (!thread_.joinable()) return;
    stop_.Request();
    thread_.join();
  }

 private:
  static pa_simple* Connect() {
    pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, kLocalOutputFormat.sampleRate,
                                static_cast<std::uint8_t>(kLocalOutputFormat.channels)};
    // A short server buffer: a reset must silence the output at once, not after seconds.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength =
        static_cast<std::uint32_t>(pa_usec_to_bytes(kServerBufferMicroseconds, &sampleFormat));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq =
        static_cast<std::uint32_t>(pa_usec_to_bytes(kServerBufferMicroseconds / 4, &sampleFormat));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    return pa_simple_new(nullptr, "Quorvane", PA_STREAM_PLAYBACK, nullptr, "Prompt", &sampleFormat,
                         nullptr, &attr, &error);
  }

  void Run(PlayoutSource& source) {
    pa_simple* stream = Connect();
    if (stream != nullptr && !Play(source, stream)) {
      pa_simple_free(stream);
      stream = nullptr;
    }
    if (stream == nullptr) {
      RunPacedClock(source, kLocalOutputFormat, kPeriodFrames, stop_,
                    [](const std::int16_t*, std::size_t, std::size_t, PlayoutClock::time_point) {});
      return;
    }
    int error = 0;
    pa_simple_flush(stream, &error);
    pa_simple_free(stream);
  }

  // The server's buffer paces the pulls. False when the server goes away mid-playback.
  bool Play(PlayoutSource& source, pa_simple* stream) {
    std::vector<std::int16_t> period(kPeriodFrames * kLocalOutputFormat.channels);
    while (!stop_.Requested()) {
      std::size_t got = source.Pull(period.data(), kPeriodFrames);
      std::fill(period.begin() + static_cast<std::ptrdiff_t>(got * kLocalOutputFormat.channels),
                period.end(), std::int16_t{0});
      int error = 0;
      if (pa_simple_write(stream, period.data(), period.size() * sizeof(std::int16_t), &error) <
          0) {
        return false;
      }
    }
    return true;
  }

  StopSignal stop_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Device> CreateLocalOutput() { return std::make_unique<LocalOutput>(); }

}  // namespace wave
