#pragma once
// One open of a wave output device: the blocks written to it wait, converted to the
// device's format, in a FIFO that the device pulls from; a thread of the open delivers its
// notices (the notification context).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wave/FormatMapper.h"
#include "platform/wave/WaveDevice.h"
#include "platform/wave/WaveOut.h"

namespace wave {

// How much of a block may still wait in the FIFO when the block is returned: enough for the
// caller to write the next one before the device runs dry.
inline constexpr std::uint32_t kPlayoutLeadMilliseconds = 50;

// True on a notice thread, while it runs the caller's callback.
bool InNoticeContext();

class OpenDevice : public PlayoutSource {
 public:
  OpenDevice(HWAVEOUT handle, std::unique_ptr<Device> device, std::unique_ptr<FormatMapper> mapper,
             WaveOutCallback callback, DWORD_PTR instance);
  ~OpenDevice() override;

  MMRESULT Prepare(WAVEHDR* header);
  MMRESULT Unprepare(WAVEHDR* header);
  MMRESULT Write(WAVEHDR* header);
  MMRESULT Reset();
  // Stops the device and returns once WOM_CLOSE has been delivered; no notice follows.
  MMRESULT Close();

  std::size_t Pull(std::int16_t* out, std::size_t frames) override;

 private:
  struct QueuedBlock {
    WAVEHDR* header;
    std::uint64_t endFrame;  // the FIFO position just behind the block's last frame
  };
  struct Notice {
    UINT message;
    WAVEHDR* header;
  };

  std::size_t TakeLocked(std::int16_t* out, std::size_t frames);
  void AppendLocked(const std::vector<std::int16_t>& samples);
  void ReturnDueBlocksLocked();
  void ReturnLocked(WAVEHDR* header);
  void DeliverNotices();

  const HWAVEOUT handle_;
  const WaveOutCallback callback_;
  const DWORD_PTR instance_;
  const DeviceFormat format_;
  const std::uint64_t leadFrames_;

  // Held by every waveOut call on this open, and by a pull that drains the resampler: it
  // guards the device's Start/Stop and the mapper.
  std::mutex callMutex_;
  std::unique_ptr<Device> device_;
  std::unique_ptr<FormatMapper> mapper_;
  std::vector<std::int16_t> converted_;
  bool started_ = false;
  bool closed_ = false;

  // Held briefly, never across a device call or a callback: the FIFO, the queued blocks,
  // their header flags and the notices.
  std::mutex mutex_;
  std::condition_variable noticesWaiting_;
  std::vector<std::int16_t> fifo_;
  std::size_t fifoRead_ = 0;  // samples of fifo_ already pulled
  std::uint64_t pulledFrames_ = 0;
  std::uint64_t writtenFrames_ = 0;
  std::deque<QueuedBlock> queued_;
  std::deque<Notice> notices_;
  bool noticesEnd_ = false;

  std::thread noticeThread_;
};

}  // namespace wave
