#pragma once
// The audio of one voice transmission (AT+VTX), paced by our own clock: the modem gets a
// short lead at the start and then as many samples as the time that passed, so its buffer
// neither runs dry nor overflows; while flow control holds the port back, nothing more is
// taken. Where the player has nothing queued (between prompts, after the last one) the
// line gets silence, so the transmission never runs dry.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/tapi/audio/AudioPort.h"
#include "platform/tapi/modem/SampleFormat.h"

namespace modemline {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint32_t kSampleRate = 8000;
// What the modem holds ahead of what it plays.
inline constexpr std::chrono::milliseconds kModemLead{100};

// Takes the audio of an ended call at the pace it would be heard, so that the player's
// blocks still come back in time, and drops it.
class AudioDrain {
 public:
  void Start(Clock::time_point now) { last_ = now; }
  void Tick(Clock::time_point now, callaudio::AudioPort& audio);

 private:
  Clock::time_point last_;
  std::vector<std::int16_t> pcm_;
};

class VoiceSender {
 public:
  explicit VoiceSender(Encoding encoding) : encoding_(encoding) {}

  void Start(Clock::time_point now);
  // Takes what the clock allows from `audio`, unless `portBacklog` bytes (written, not yet
  // sent) or unwritten bytes still wait.
  void Tick(Clock::time_point now, callaudio::AudioPort& audio, std::size_t portBacklog);
  // Shielded bytes for the port.
  const std::string& Pending() const { return pending_; }
  void Written(std::size_t bytes) { pending_.erase(0, bytes); }

 private:
  Encoding encoding_;
  Clock::time_point last_;
  double credit_ = 0;  // frames the clock allows now
  std::string pending_;
  std::vector<std::int16_t> pcm_;
  std::vector<std::uint8_t> encoded_;
};

}  // namespace modemline
