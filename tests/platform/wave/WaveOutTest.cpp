#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/wave/CaptureDevice.h"
#include "platform/wave/WaveDevice.h"
#include "platform/wave/WaveOut.h"
#include "support/WaveFileBuilder.h"

namespace {

using namespace std::chrono_literals;

// A device whose clock the test turns by hand, so that what the FIFO holds at each
// notice does not depend on how busy the machine is.
struct ManualClock {
  explicit ManualClock(wave::DeviceFormat f) : format(f) {}
  wave::DeviceFormat format;
  std::mutex mutex;
  wave::PlayoutSource* source = nullptr;
  int starts = 0;
  int stops = 0;

  std::vector<std::int16_t> Pull(std::size_t frames) {
    std::lock_guard lock(mutex);
    std::vector<std::int16_t> out(frames * format.channels);
    std::size_t got = source ? source->Pull(out.data(), frames) : 0;
    out.resize(got * format.channels);
    return out;
  }
  bool Started() {
    std::lock_guard lock(mutex);
    return source != nullptr;
  }
};

class ManualDevice : public wave::Device {
 public:
  explicit ManualDevice(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
  wave::DeviceFormat Format() const override { return clock_->format; }
  void Start(wave::PlayoutSource* source) override {
    std::lock_guard lock(clock_->mutex);
    clock_->source = source;
    ++clock_->starts;
  }
  void Stop() override {
    std::lock_guard lock(clock_->mutex);
    if (clock_->source != nullptr) ++clock_->stops;
    clock_->source = nullptr;
  }

 private:
  std::shared_ptr<ManualClock> clock_;
};

struct Notice {
  UINT message;
  WAVEHDR* header;
  std::thread::id thread;
  MMRESULT callFromCallback;
};

// The callback's instance data: every notice, and what a waveOut call made inside it gave.
struct Notices {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Notice> seen;

  static void Callback(HWAVEOUT hwo, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
    auto* self = reinterpret_cast<Notices*>(instance);
    MMRESULT inner = waveOutReset(hwo);
    std::lock_guard lock(self->mutex);
    self->seen.push_back(
        Notice{message, reinterpret_cast<WAVEHDR*>(p1), std::this_thread::get_id(), inner});
    self->changed.notify_all();
  }
  std::size_t Count(UINT message) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const Notice& notice : seen) n += notice.message == message;
    return n;
  }
  bool WaitFor(UINT message, std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] {
      std::size_t n = 0;
      for (const Notice& notice : seen) n += notice.message == message;
      return n >= count;
    });
  }
};

wavefile::Bytes Pcm16Record(std::uint32_t rate, std::uint16_t channels = 1) {
  wavefile::Bytes format = wavefile::SimpleFormat(1, channels, rate, 16);
  wavefile::PutLE16(format, 0);
  return format;
}

std::vector<std::int16_t> Ramp(std::size_t count, int start) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<std::int16_t>(start + static_cast<int>(i));
  return samples;
}

WAVEHDR HeaderFor(std::vector<std::int16_t>& samples) {
  WAVEHDR header{};
  header.lpData = reinterpret_cast<char*>(samples.data());
  header.dwBufferLength = static_cast<DWORD>(samples.size() * sizeof(std::int16_t));
  return header;
}

class WaveOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<ManualClock>(wave::DeviceFormat{8000, 1});
    auto shared = clock;
    deviceId =
        wave::RegisterWaveOutDevice([shared] { return std::make_unique<ManualDevice>(shared); });
  }
  void TearDown() override { wave::UnregisterWaveOutDevice(deviceId); }

  HWAVEOUT Open(const wavefile::Bytes& format) {
    HWAVEOUT hwo = nullptr;
    EXPECT_EQ(waveOutOpen(&hwo, deviceId, reinterpret_cast<const WAVEFORMATEX*>(format.data()),
                          reinterpret_cast<DWORD_PTR>(&Notices::Callback),
                          reinterpret_cast<DWORD_PTR>(&notices), CALLBACK_FUNCTION | WAVE_MAPPED),
              MMSYSERR_NOERROR);
    return hwo;
  }

  std::shared_ptr<ManualClock> clock;
  UINT deviceId = 0;
  Notices notices;
};

TEST_F(WaveOutTest, RefusesWhatItCannotDoWithItsOwnCodes) {
  wavefile::Bytes format = Pcm16Record(8000);
  auto* record = reinterpret_cast<const WAVEFORMATEX*>(format.data());
  auto callback = reinterpret_cast<DWORD_PTR>(&Notices::Callback);
  auto instance = reinterpret_cast<DWORD_PTR>(&notices);
  HWAVEOUT hwo = nullptr;
  UINT unknown = wave::RegisterWaveOutDevice([] { return nullptr; });
  wave::UnregisterWaveOutDevice(unknown);
  EXPECT_EQ(waveOutOpen(&hwo, unknown, record, callback, instance, CALLBACK_FUNCTION),
            WAVEOUT_ERR_BADDEVICEID);
  EXPECT_EQ(waveOutOpen(nullptr, deviceId, record, callback, instance, CALLBACK_FUNCTION),
            WAVEOUT_ERR_INVALPARAM);
  EXPECT_EQ(waveOutOpen(&hwo, deviceId, nullptr, callback, instance, CALLBACK_FUNCTION),
            WAVEOUT_ERR_INVALPARAM);
  EXPECT_EQ(waveOutOpen(&hwo, deviceId, record, callback, instance, 0x00010000),
            WAVEOUT_ERR_INVALFLAG);
  EXPECT_EQ(waveOutOpen(&hwo, deviceId, record, callback, instance, CALLBACK_FUNCTION | 0x100),
            WAVEOUT_ERR_INVALFLAG);
  wavefile::Bytes mp3 = wavefile::SimpleFormat(0x55, 1, 8000, 0);
  wavefile::PutLE16(mp3, 0);
  EXPECT_EQ(waveOutOpen(&hwo, deviceId, reinterpret_cast<const WAVEFORMATEX*>(mp3.data()), callback,
                        instance, CALLBACK_FUNCTION | WAVE_MAPPED),
            WAVEOUT_ERR_BADFORMAT);
  EXPECT_EQ(clock->starts, 0);

  hwo = Open(format);
  std::vector<std::int16_t> samples = Ramp(4000, 0);
  WAVEHDR header = HeaderFor(samples);
  EXPECT_EQ(waveOutWrite(hwo, &header, sizeof header), WAVEOUT_ERR_UNPREPARED);
  EXPECT_EQ(waveOutPrepareHeader(hwo, &header, sizeof header - 1), WAVEOUT_ERR_INVALPARAM);
  EXPECT_EQ(waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutSetVolume(hwo, 0xFF00FF00), WAVEOUT_ERR_NOTSUPPORTED);
  EXPECT_EQ(waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutWrite(hwo, &header, sizeof header), WAVEOUT_ERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(hwo, &header, sizeof header), WAVEOUT_ERR_STILLPLAYING);
  EXPECT_EQ(waveOutClose(hwo), WAVEOUT_ERR_STILLPLAYING);
  EXPECT_EQ(waveOutReset(hwo), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
  // A closed handle misses, also when a newer open follows.
  HWAVEOUT newer = Open(format);
  EXPECT_NE(newer, hwo);
  EXPECT_EQ(waveOutPrepareHeader(hwo, &header, sizeof header), WAVEOUT_ERR_INVALHANDLE);
  EXPECT_EQ(waveOutReset(hwo), WAVEOUT_ERR_INVALHANDLE);
  EXPECT_EQ(waveOutClose(hwo), WAVEOUT_ERR_INVALHANDLE);
  EXPECT_EQ(waveOutClose(newer), MMSYSERR_NOERROR);
}

TEST_F(WaveOutTest, NoticesComeInOrderFromTheOpensOwnThreadWhichMayNotCallBack) {
  HWAVEOUT hwo = Open(Pcm16Record(8000));
  std::vector<std::int16_t> samples = Ramp(80, 0);  // shorter than the lead: due at once
  WAVEHDR header = HeaderFor(samples);
  ASSERT_EQ(waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_TRUE(notices.WaitFor(WOM_DONE, 1));
  EXPECT_EQ(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  waveOutUnprepareHeader(hwo, &header, sizeof header);
  ASSERT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
  // WOM_CLOSE is in before waveOutClose returns, and nothing follows it.
  std::lock_guard lock(notices.mutex);
  ASSERT_EQ(notices.seen.size(), 3u);
  EXPECT_EQ(notices.seen[0].message, WOM_OPEN);
  EXPECT_EQ(notices.seen[1].message, WOM_DONE);
  EXPECT_EQ(notices.seen[1].header, &header);
  EXPECT_EQ(notices.seen[2].message, WOM_CLOSE);
  for (const Notice& notice : notices.seen) {
    EXPECT_NE(notice.thread, std::this_thread::get_id());
    EXPECT_EQ(notice.thread, notices.seen[0].thread);
    EXPECT_EQ(notice.callFromCallback, WAVEOUT_ERR_WRONGCONTEXT);
  }
}

TEST_F(WaveOutTest, ReturnsABlockAtTheLeadSoTheNextOneFollowsWithoutAGap) {
  constexpr std::size_t kPeriod = 80;  // 10 ms at 8000 Hz
  constexpr std::size_t kLead = 400;   // 50 ms
  HWAVEOUT hwo = Open(Pcm16Record(8000));
  std::vector<std::int16_t> first = Ramp(2000, 0), second = Ramp(2000, 2000);
  WAVEHDR one = HeaderFor(first), two = HeaderFor(second);
  ASSERT_EQ(waveOutPrepareHeader(hwo, &one, sizeof one), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutPrepareHeader(hwo, &two, sizeof two), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(hwo, &one, sizeof one), MMSYSERR_NOERROR);
  EXPECT_EQ(clock->starts, 1);

  std::vector<std::int16_t> heard;
  bool secondWritten = false;
  while (heard.size() < 4000) {
    std::vector<std::int16_t> period = clock->Pull(kPeriod);
    ASSERT_EQ(period.size(), kPeriod) << "ran dry after " << heard.size() << " frames";
    heard.insert(heard.end(), period.begin(), period.end());
    if (secondWritten) continue;
    if (first.size() - heard.size() > kLead) {
      EXPECT_EQ(notices.Count(WOM_DONE), 0u) << "returned early, at " << heard.size();
      continue;
    }
    ASSERT_TRUE(notices.WaitFor(WOM_DONE, 1));
    ASSERT_EQ(waveOutWrite(hwo, &two, sizeof two), MMSYSERR_NOERROR);
    secondWritten = true;
  }
  std::vector<std::int16_t> expected = Ramp(4000, 0);
  EXPECT_EQ(heard, expected);
  ASSERT_TRUE(notices.WaitFor(WOM_DONE, 2));
  EXPECT_TRUE(clock->Pull(kPeriod).empty());
  waveOutUnprepareHeader(hwo, &one, sizeof one);
  waveOutUnprepareHeader(hwo, &two, sizeof two);
  EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
  EXPECT_EQ(clock->starts, 1);
  EXPECT_EQ(clock->stops, 1);
}

TEST_F(WaveOutTest, ResetStopsAtOnceReturnsTheQueuedBlockAndDropsWhatWasWaiting) {
  HWAVEOUT hwo = Open(Pcm16Record(8000));
  std::vector<std::int16_t> samples = Ramp(4000, 100);
  WAVEHDR header = HeaderFor(samples);
  ASSERT_EQ(waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  clock->Pull(80);
  ASSERT_EQ(waveOutReset(hwo), MMSYSERR_NOERROR);
  EXPECT_FALSE(clock->Started());
  EXPECT_EQ(clock->stops, 1);
  EXPECT_EQ(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  ASSERT_TRUE(notices.WaitFor(WOM_DONE, 1));
  // Written again, the block is a new playback from its first frame.
  ASSERT_EQ(waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(clock->starts, 2);
  EXPECT_EQ(clock->Pull(3), (std::vector<std::int16_t>{100, 101, 102}));
  waveOutReset(hwo);
  waveOutUnprepareHeader(hwo, &header, sizeof header);
  EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
  EXPECT_EQ(notices.Count(WOM_DONE), 2u);
}

TEST_F(WaveOutTest, ADeviceThatRunsDryGetsTheResamplersTailSoNothingIsLost) {
  clock->format = {16000, 1};
  HWAVEOUT hwo = Open(Pcm16Record(8000));
  std::vector<std::int16_t> samples(1000, 8000);
  WAVEHDR header = HeaderFor(samples);
  ASSERT_EQ(waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  std::size_t heard = 0;
  for (std::vector<std::int16_t> period; !(period = clock->Pull(160)).empty();) {
    heard += period.size();
  }
  EXPECT_EQ(heard, 2000u);
  waveOutReset(hwo);
  waveOutUnprepareHeader(hwo, &header, sizeof header);
  EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
}

TEST_F(WaveOutTest, AnUnregisteredDevicePlaysOnUntilClosedButDoesNotOpenAgain) {
  wavefile::Bytes format = Pcm16Record(8000);
  HWAVEOUT hwo = Open(format);
  wave::UnregisterWaveOutDevice(deviceId);
  std::vector<std::int16_t> samples = Ramp(160, 0);
  WAVEHDR header = HeaderFor(samples);
  ASSERT_EQ(waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(clock->Pull(160).size(), 160u);
  HWAVEOUT again = nullptr;
  EXPECT_EQ(
      waveOutOpen(&again, deviceId, reinterpret_cast<const WAVEFORMATEX*>(format.data()), 0, 0, 0),
      WAVEOUT_ERR_BADDEVICEID);
  waveOutReset(hwo);
  waveOutUnprepareHeader(hwo, &header, sizeof header);
  EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
}

TEST(LocalOutput, TheMapperIdentifierPlaysAndReturnsEveryBlock) {
  Notices notices;
  wavefile::Bytes format = Pcm16Record(8000);
  HWAVEOUT hwo = nullptr;
  ASSERT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, reinterpret_cast<const WAVEFORMATEX*>(format.data()),
                        reinterpret_cast<DWORD_PTR>(&Notices::Callback),
                        reinterpret_cast<DWORD_PTR>(&notices), CALLBACK_FUNCTION | WAVE_MAPPED),
            MMSYSERR_NOERROR);
  std::vector<std::int16_t> samples(1600, 0);  // 200 ms of silence
  WAVEHDR header = HeaderFor(samples);
  ASSERT_EQ(waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_TRUE(notices.WaitFor(WOM_DONE, 1));
  waveOutUnprepareHeader(hwo, &header, sizeof header);
  EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
}

TEST(CaptureDevice, KeepsEveryFrameWithTheTimeItIsHeardOnePlaybackPerOpen) {
  wave::CaptureDevice capture({8000, 1}, 160);
  UINT id = wave::RegisterWaveOutDevice(capture.Factory());
  wavefile::Bytes format = Pcm16Record(8000);
  std::vector<std::int16_t> samples = Ramp(1600, -800);  // 200 ms
  for (std::size_t playback = 1; playback <= 2; ++playback) {
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(waveOutOpen(&hwo, id, reinterpret_cast<const WAVEFORMATEX*>(format.data()), 0, 0,
                          WAVE_MAPPED),
              MMSYSERR_NOERROR);
    WAVEHDR header = HeaderFor(samples);
    ASSERT_EQ(waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_TRUE(capture.WaitFor(
        [&](const std::vector<wave::CapturedPlayback>& playbacks) {
          return playbacks.size() == playback && playbacks.back().Frames() == samples.size();
        },
        20s));
    waveOutReset(hwo);
    waveOutUnprepareHeader(hwo, &header, sizeof header);
    ASSERT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
  }
  wave::UnregisterWaveOutDevice(id);
  std::vector<wave::CapturedPlayback> playbacks = capture.Playbacks();
  ASSERT_EQ(playbacks.size(), 2u);
  for (const wave::CapturedPlayback& playback : playbacks) {
    EXPECT_TRUE(playback.stopped);
    EXPECT_EQ(playback.Samples(), samples);
    ASSERT_FALSE(playback.runs.empty());
    EXPECT_GE(playback.runs.front().heardAt, playback.startedAt);
  }
}

TEST(CapturedPlayback, ABreakBetweenRunsIsAGapOfItsLength) {
  using Clock = wave::PlayoutClock;
  Clock::time_point t0{};
  wave::CapturedPlayback playback{{8000, 1}, t0, {}, true};
  EXPECT_EQ(playback.Gaps(), 0u);
  EXPECT_EQ(playback.EndsAt(), t0);
  playback.runs.push_back({t0, std::vector<std::int16_t>(800, 1)});          // 100 ms
  playback.runs.push_back({t0 + 130ms, std::vector<std::int16_t>(160, 2)});  // 30 ms late
  playback.runs.push_back({t0 + 200ms, std::vector<std::int16_t>(80, 3)});   // 50 ms late
  EXPECT_EQ(playback.Gaps(), 2u);
  EXPECT_EQ(playback.LargestGap(), 50ms);
  EXPECT_EQ(playback.EndsAt(), t0 + 210ms);
  EXPECT_EQ(playback.Frames(), 1040u);
}

}  // namespace
