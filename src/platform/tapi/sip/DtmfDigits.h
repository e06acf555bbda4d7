#pragma once
// Touch-tone keys as they reach a SIP call: RFC 4733 telephone events, SIP INFO bodies and
// in-band tones. Each turns one key press into one key, whatever its repeats.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace sipline {

// '0'-'9', '*', '#', 'A'-'D' for RFC 4733 events 0-15; nullopt for any other event.
std::optional<char> KeyOfEvent(int event);

// The telephone-event packets of one call. An event is its SSRC and timestamp: once its key
// has been reported, no packet of that event reports it again, whatever its order, bits or
// copies, so a new press needs a new timestamp. A press whose end packets are lost is still
// one key. Two more things are one press although they bear a new timestamp: the same key's
// event going on under a new SSRC before it ended (a media relay that re-anchors the stream
// renumbers it mid-press), and the next segment of an event too long for the duration field
// (RFC 4733 2.5.1.3), which starts where the segment before reached the field's maximum.
class TelephoneEventReceiver {
 public:
  std::optional<char> Receive(std::uint32_t ssrc, std::uint32_t timestamp,
                              const std::uint8_t* payload, std::size_t size);

  // Far more presses than one call holds, so a late copy of any of them is still known.
  static constexpr std::size_t kRememberedEvents = 256;

 private:
  struct Event {
    std::uint32_t ssrc;
    std::uint32_t timestamp;
    std::uint8_t code;
    std::uint16_t duration;  // the longest heard
    bool ended;
  };
  bool ContinuesAPress(const Event& event) const;

  std::deque<Event> events_;  // newest last
};

// The key of an INFO request: application/dtmf-relay ("Signal=5") or application/dtmf ("5").
// nullopt when the body holds no key.
std::optional<char> KeyOfInfo(std::string_view contentType, std::string_view body);
// Whether INFO of this type carries keys at all (the others are refused).
bool IsDtmfInfoType(std::string_view contentType);

enum class DigitPath { kTelephoneEvent, kInfo, kInBand };

// Phones that send a press both as telephone event and as INFO (or tone) make it arrive
// twice. A key that another path already delivered within kSamePressWindow is that press.
class DigitMerger {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSamePressWindow{1000};

  // True when the key is a new press.
  bool Accept(char key, DigitPath path, Clock::time_point now);

 private:
  struct Press {
    char key;
    DigitPath path;
    Clock::time_point at;
    unsigned matchedPaths;  // bit per DigitPath that has delivered this press as well
  };
  std::deque<Press> recent_;
};

}  // namespace sipline
