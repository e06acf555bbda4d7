#include "platform/wave/OpenDevice.h"

#include <pthread.h>

#include <algorithm>

namespace wave {
namespace {

thread_local bool inNoticeContext = false;

constexpr std::size_t kCompactAfterSamples = 1 << 16;

}  // namespace

bool InNoticeContext() { return inNoticeContext; }

OpenDevice::OpenDevice(HWAVEOUT handle, std::unique_ptr<Device> device,
                       std::unique_ptr<FormatMapper> mapper, WaveOutCallback callback,
                       DWORD_PTR instance)
    : handle_(handle),
      callback_(callback),
      instance_(instance),
      format_(device->Format()),
      leadFrames_(static_cast<std::uint64_t>(format_.sampleRate) * kPlayoutLeadMilliseconds / 1000),
      device_(std::move(device)),
      mapper_(std::move(mapper)) {
  notices_.push_back(Notice{WOM_OPEN, nullptr});
  noticeThread_ = std::thread([this] { DeliverNotices(); });
}

OpenDevice::~OpenDevice() {
  device_->Stop();
  {
    std::lock_guard lock(mutex_);
    noticesEnd_ = true;
  }
  noticesWaiting_.notify_all();
  if (noticeThread_.joinable()) noticeThread_.join();
}

MMRESULT OpenDevice::Prepare(WAVEHDR* header) {
  std::lock_guard call(callMutex_);
  if (closed_) return WAVEOUT_ERR_INVALHANDLE;
  std::lock_guard lock(mutex_);
  if (header->dwFlags & WHDR_INQUEUE) return WAVEOUT_ERR_STILLPLAYING;
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Unprepare(WAVEHDR* header) {
  std::lock_guard call(callMutex_);
  if (closed_) return WAVEOUT_ERR_INVALHANDLE;
  std::lock_guard lock(mutex_);
  if (header->dwFlags & WHDR_INQUEUE) return WAVEOUT_ERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Write(WAVEHDR* header) {
  std::lock_guard call(callMutex_);
  if (closed_) return WAVEOUT_ERR_INVALHANDLE;
  {
    std::lock_guard lock(mutex_);
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVEOUT_ERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return WAVEOUT_ERR_STILLPLAYING;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  }
  converted_.clear();
  mapper_->Convert(reinterpret_cast<const BYTE*>(header->lpData), header->dwBufferLength,
                   converted_);
  {
    std::lock_guard lock(mutex_);
    AppendLocked(converted_);
    queued_.push_back(QueuedBlock{header, writtenFrames_});
    ReturnDueBlocksLocked();
  }
  // The device starts with the first block, so that its playback begins with audio.
  if (!started_) {
    started_ = true;
    device_->Start(this);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Reset() {
  std::lock_guard call(callMutex_);
  if (closed_) return WAVEOUT_ERR_INVALHANDLE;
  device_->Stop();
  started_ = false;
  mapper_->Reset();
  std::lock_guard lock(mutex_);
  fifo_.clear();
  fifoRead_ = 0;
  pulledFrames_ = writtenFrames_;
  for (const QueuedBlock& block : queued_) ReturnLocked(block.header);
  queued_.clear();
  return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice::Close() {
  std::lock_guard call(callMutex_);
  if (closed_) return WAVEOUT_ERR_INVALHANDLE;
  {
    std::lock_guard lock(mutex_);
    if (!queued_.empty()) return WAVEOUT_ERR_STILLPLAYING;
  }
  closed_ = true;
  device_->Stop();
  started_ = false;
  {
    std::lock_guard lock(mutex_);
    notices_.push_back(Notice{WOM_CLOSE, nullptr});
    noticesEnd_ = true;
  }
  noticesWaiting_.notify_all();
  noticeThread_.join();
  return MMSYSERR_NOERROR;
}

std::size_t OpenDevice::Pull(std::int16_t* out, std::size_t frames) {
  std::size_t got;
  {
    std::lock_guard lock(mutex_);
    got = TakeLocked(out, frames);
  }
  if (got == frames) return got;
  // The FIFO ran dry: the end of the stream is still inside the resampler. A waveOut call
  // in progress is never waited for; the next pull tries again.
  std::unique_lock call(callMutex_, std::try_to_lock);
  if (!call.owns_lock() || closed_ || !mapper_->HasTail()) return got;
  std::lock_guard lock(mutex_);
  if (fifoRead_ == fifo_.size()) {
    converted_.clear();
    mapper_->Drain(converted_);
    AppendLocked(converted_);
  }
  return got + TakeLocked(out + got * format_.channels, frames - got);
}

std::size_t OpenDevice::TakeLocked(std::int16_t* out, std::size_t frames) {
  std::size_t available = (fifo_.size() - fifoRead_) / format_.channels;
  std::size_t take = std::min(frames, available);
  std::size_t samples = take * format_.channels;
  std::copy_n(fifo_.begin() + static_cast<std::ptrdiff_t>(fifoRead_), samples, out);
  fifoRead_ += samples;
  pulledFrames_ += take;
  if (fifoRead_ == fifo_.size()) {
    fifo_.clear();
    fifoRead_ = 0;
  } else if (fifoRead_ >= kCompactAfterSamples && fifoRead_ * 2 >= fifo_.size()) {
    fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(fifoRead_));
    fifoRead_ = 0;
  }
  if (take > 0) ReturnDueBlocksLocked();
  return take;
}

void OpenDevice::AppendLocked(const std::vector<std::int16_t>& samples) {
  fifo_.insert(fifo_.end(), samples.begin(), samples.end());
  writtenFrames_ += samples.size() / format_.channels;
}

void OpenDevice::ReturnDueBlocksLocked() {
  while (!queued_.empty() && queued_.front().endFrame <= pulledFrames_ + leadFrames_) {
    ReturnLocked(queued_.front().header);
    queued_.pop_front();
  }
}

// The flags change here, under the lock, so that the caller finds them changed as soon as
// the block is due, whenever its notice is delivered.
void OpenDevice::ReturnLocked(WAVEHDR* header) {
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  notices_.push_back(Notice{WOM_DONE, header});
  noticesWaiting_.notify_one();
}

void OpenDevice::DeliverNotices() {
  (void)pthread_setname_np(pthread_self(), "wave-notices");
  for (;;) {
    Notice notice;
    {
      std::unique_lock lock(mutex_);
      noticesWaiting_.wait(lock, [&] { return !notices_.empty() || noticesEnd_; });
      if (notices_.empty()) return;
      notice = notices_.front();
      notices_.pop_front();
    }
    if (callback_ != nullptr) {
      inNoticeContext = true;
      callback_(handle_, notice.message, instance_, reinterpret_cast<DWORD_PTR>(notice.header), 0);
      inNoticeContext = false;
    }
    if (notice.message == WOM_CLOSE) return;
  }
}

}  // namespace wave
