#include "platform/tapi/sip/RtpOutput.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace sipline {

namespace {

// A clock this far behind skips ahead instead of bursting out what it missed.
constexpr int kMaxCatchUp = 5;

}  // namespace

CallOutput::CallOutput(std::shared_ptr<callaudio::AudioPort> port)
    : port_(std::move(port)), timestamp_(rand_u32()) {}

CallOutput::~CallOutput() {
  mem_deref(target_.socket);
  mem_deref(packet_);
}

void CallOutput::Connect(const RtpTarget& target) {
  if (mode_ == Mode::kDiscard) return;
  mem_deref(target_.socket);
  target_ = target;
  mem_ref(target_.socket);
  mode_ = Mode::kLive;
}

void CallOutput::Disconnect() {
  target_.socket = static_cast<struct rtp_sock*>(mem_deref(target_.socket));
  target_.receive = nullptr;
  mode_ = Mode::kDiscard;
}

void CallOutput::Tick(bool late) {
  if (mode_ == Mode::kWaiting) return;
  if (late) {
    timestamp_ += RtpClock::kFramesPerPeriod;
    afterGap_ = true;
    return;
  }
  std::int16_t pcm[RtpClock::kFramesPerPeriod] = {};
  bool newPlayback = false;
  std::size_t got = port_->Pull(pcm, RtpClock::kFramesPerPeriod, &newPlayback);
  if (mode_ == Mode::kLive) {
    if (!Sending()) {
      afterGap_ = true;
    } else if (got == 0) {
      SendSilence();
    } else {
      Send(pcm, newPlayback || afterGap_);
      afterGap_ = false;
    }
  }
  timestamp_ += RtpClock::kFramesPerPeriod;
}

bool CallOutput::Sending() const {
  return target_.socket != nullptr && sa_isset(&target_.destination, SA_ALL);
}

void CallOutput::Send(const std::int16_t* pcm, bool marker) {
  if (!Rewind()) return;
  for (std::uint32_t i = 0; i < RtpClock::kFramesPerPeriod; ++i) {
    if (mbuf_write_u8(packet_, callaudio::EncodeG711(target_.law, pcm[i])) != 0) return;
  }
  SendPacket(marker, target_.payloadType);
}

// Comfort noise carries only a level, here that of digital silence (RFC 3389: -127 dBov).
void CallOutput::SendSilence() {
  constexpr std::uint8_t kSilentLevel = 127;
  if (target_.noisePayloadType >= 0) {
    if (!Rewind() || mbuf_write_u8(packet_, kSilentLevel) != 0) return;
    SendPacket(false, static_cast<std::uint8_t>(target_.noisePayloadType));
    return;
  }
  if (!Rewind()) return;
  const std::uint8_t silence = callaudio::EncodeG711(target_.law, 0);
  if (mbuf_fill(packet_, silence, RtpClock::kFramesPerPeriod) != 0) return;
  SendPacket(false, target_.payloadType);
}

bool CallOutput::Rewind() {
  if (packet_ == nullptr) {
    packet_ = mbuf_alloc(RTP_HEADER_SIZE + RtpClock::kFramesPerPeriod);
    if (packet_ == nullptr) return false;
  }
  // rtp_send writes the header into the room in front of the payload.
  mbuf_rewind(packet_);
  packet_->pos = packet_->end = RTP_HEADER_SIZE;
  return true;
}

void CallOutput::SendPacket(bool marker, std::uint8_t payloadType) {
  packet_->pos = RTP_HEADER_SIZE;
  (void)rtp_send(target_.socket, &target_.destination, false, marker, payloadType, timestamp_,
                 packet_);
}

RtpClock::RtpClock() {
  tmr_init(&timer_);
  timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

RtpClock::~RtpClock() {
  Clear();
  if (timerFd_ >= 0) ::close(timerFd_);
}

void RtpClock::Add(std::shared_ptr<CallOutput> output) { outputs_.push_back(std::move(output)); }

void RtpClock::Wake() {
  if (running_) return;
  // On the loop thread, whose descriptors these are.
  if (!listening_ && timerFd_ >= 0) {
    listening_ = fd_listen(timerFd_, FD_READ, &RtpClock::OnTimerFd, this) == 0;
  }
  running_ = true;
  next_ = Clock::now();
  Schedule(next_);
}

void RtpClock::Clear() {
  tmr_cancel(&timer_);
  if (listening_) {
    itimerspec disarm{};
    ::timerfd_settime(timerFd_, 0, &disarm, nullptr);
    fd_close(timerFd_);
    listening_ = false;
    repeating_ = false;
  }
  running_ = false;
  outputs_.clear();
}

void RtpClock::OnTimer(void* arg) { static_cast<RtpClock*>(arg)->Run(); }

void RtpClock::OnTimerFd(int /*flags*/, void* arg) {
  auto* self = static_cast<RtpClock*>(arg);
  std::uint64_t expirations;
  // Nothing to read after a re-arm that moved the deadline: no tick is due then.
  if (::read(self->timerFd_, &expirations, sizeof expirations) != sizeof expirations) return;
  self->Run();
}

void RtpClock::Run() {
  Clock::time_point now = Clock::now();
  for (const auto& output : outputs_) output->Receive();
  int ticks = 0;
  while (next_ <= now) {
    bool late = ticks >= kMaxCatchUp;
    for (const auto& output : outputs_) output->Tick(late);
    next_ += kPeriod;
    ++ticks;
  }
  std::erase_if(outputs_, [](const auto& output) { return output->Finished(); });
  bool anyTicking = std::any_of(outputs_.begin(), outputs_.end(),
                                [](const auto& output) { return output->Ticking(); });
  if (!anyTicking) {
    running_ = false;
    if (repeating_) {
      itimerspec disarm{};
      ::timerfd_settime(timerFd_, 0, &disarm, nullptr);
      repeating_ = false;
    }
    return;
  }
  // The timerfd repeats by itself, on the same grid.
  if (!repeating_) Schedule(now);
}

void RtpClock::Schedule(Clock::time_point now) {
  if (listening_) {
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(next_.time_since_epoch());
    itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(since.count() / 1'000'000'000);
    at.it_value.tv_nsec = static_cast<long>(since.count() % 1'000'000'000);
    at.it_interval.tv_nsec = std::chrono::nanoseconds(kPeriod).count();
    repeating_ = ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &at, nullptr) == 0;
    if (repeating_) return;
  }
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_ - now);
  tmr_start(&timer_, static_cast<std::uint64_t>(std::max<long long>(0, wait.count())),
            &RtpClock::OnTimer, this);
}

}  // namespace sipline
