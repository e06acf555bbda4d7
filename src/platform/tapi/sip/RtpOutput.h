#pragma once
// The outgoing audio of the line's calls, on the loop thread: every 20 ms, on absolute
// deadlines, each connected call pulls 160 frames from its AudioPort, encodes them in its
// G.711 law and sends one RTP packet; while nothing plays, the packet is silence (comfort
// noise where the caller takes it), since callers take a silent stream for a lost call.
// A call that has ended keeps pulling (and drops the audio) while a device of it is still
// open, so the player's blocks still come back in time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/tapi/audio/AudioPort.h"
#include "platform/tapi/audio/G711.h"
#include "platform/tapi/sip/Re.h"

namespace sipline {

struct RtpTarget {
  struct rtp_sock* socket = nullptr;  // borrowed; CallOutput holds a reference while connected
  sa destination{};
  std::uint8_t payloadType = 0;
  callaudio::G711Law law = callaudio::G711Law::kMu;
  int noisePayloadType = -1;  // comfort noise (RFC 3389), -1 when the caller takes none
  // Reads what the caller has sent; run once per tick while the call is connected.
  void (*receive)(void* arg) = nullptr;
  void* receiveArg = nullptr;
};

class CallOutput {
 public:
  explicit CallOutput(std::shared_ptr<callaudio::AudioPort> port);
  ~CallOutput();
  CallOutput(const CallOutput&) = delete;
  CallOutput& operator=(const CallOutput&) = delete;

  // The call is connected: pulling and sending start at the next tick.
  void Connect(const RtpTarget& target);
  // The call has ended: no more packets; audio is pulled and dropped.
  void Disconnect();
  // The line has forgotten the call; the output goes once no device is open.
  void Release() { released_ = true; }

  bool Ticking() const { return mode_ != Mode::kWaiting; }
  bool Finished() const { return released_ && mode_ != Mode::kLive && !port_->HasOpenDevices(); }
  // Before the periods of a tick: what the caller has sent since the last one.
  void Receive() {
    if (mode_ == Mode::kLive && target_.receive != nullptr) target_.receive(target_.receiveArg);
  }
  // One 20 ms period; `late` periods are only counted, as the clock fell behind.
  void Tick(bool late);

 private:
  enum class Mode { kWaiting, kLive, kDiscard };
  // A caller on hold, or one whose address is not known, gets nothing.
  bool Sending() const;
  void Send(const std::int16_t* pcm, bool marker);
  void SendSilence();
  bool Rewind();
  void SendPacket(bool marker, std::uint8_t payloadType);

  std::shared_ptr<callaudio::AudioPort> port_;
  Mode mode_ = Mode::kWaiting;
  bool released_ = false;
  RtpTarget target_;
  std::uint32_t timestamp_;
  bool afterGap_ = true;  // the next audio starts a talkspurt
  mbuf* packet_ = nullptr;
};

// The deadlines come from a timerfd on the loop, to the nanosecond: libre's own timers
// count whole milliseconds and would add up to 2 ms of jitter to every packet. It is armed
// once, repeating, so that a tick costs no re-arm. Without a timerfd (no descriptor left)
// libre's timers are the fallback.
class RtpClock {
 public:
  static constexpr std::chrono::milliseconds kPeriod{20};
  static constexpr std::uint32_t kFramesPerPeriod = 160;

  RtpClock();
  ~RtpClock();
  RtpClock(const RtpClock&) = delete;
  RtpClock& operator=(const RtpClock&) = delete;

  void Add(std::shared_ptr<CallOutput> output);
  // An output has started ticking (connected or ended): keep the deadlines running.
  void Wake();
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as the timerfd's
  static void OnTimer(void* arg);
  static void OnTimerFd(int flags, void* arg);
  void Run();
  void Schedule(Clock::time_point now);

  int timerFd_ = -1;
  bool listening_ = false;  // timerFd_ is in the loop's descriptors
  bool repeating_ = false;  // timerFd_ is armed and fires every period by itself
  tmr timer_{};
  bool running_ = false;
  Clock::time_point next_;
  std::vector<std::shared_ptr<CallOutput>> outputs_;
};

}  // namespace sipline
