#include "platform/tapi/sip/DtmfDigits.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace sipline {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// "5", "*", "#", "a"-"d", or the event numbers "10" and "11" some phones send for * and #.
std::optional<char> KeyOfText(std::string_view text) {
  text = Trim(text);
  if (text == "10") return '*';
  if (text == "11") return '#';
  if (text.size() != 1) return std::nullopt;
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D')) return c;
  return std::nullopt;
}

std::string_view MediaType(std::string_view contentType) {
  return Trim(contentType.substr(0, contentType.find(';')));
}

}  // namespace

std::optional<char> KeyOfEvent(int event) {
  static constexpr char kKeys[] = "0123456789*#ABCD";
  if (event < 0 || event > 15) return std::nullopt;
  return kKeys[event];
}

namespace {

constexpr std::uint32_t kMaxDuration = 0xFFFF;
// A segment ends at most one packet short of the maximum (packets of up to 200 ms at 8 kHz).
constexpr std::uint32_t kSegmentSlack = 1600;
// How far before its end a segment must have been heard: a press whose end packets were lost
// is no segment of the same key pressed again eight seconds after it began.
constexpr std::uint32_t kHeardBeforeItsEnd = 8000;

// Whether `later` starts where the unended segment `earlier` of its stream reached the maximum.
bool NextSegment(std::uint32_t earlierTimestamp, std::uint16_t earlierDuration, bool earlierEnded,
                 std::uint32_t laterTimestamp) {
  std::uint32_t gap = laterTimestamp - earlierTimestamp;
  return !earlierEnded && gap >= kMaxDuration - kSegmentSlack && gap <= kMaxDuration &&
         gap <= earlierDuration + kHeardBeforeItsEnd;
}

}  // namespace

bool TelephoneEventReceiver::ContinuesAPress(const Event& event) const {
  for (const Event& known : events_) {
    if (known.ssrc != event.ssrc || known.code != event.code) continue;
    if (NextSegment(known.timestamp, known.duration, known.ended, event.timestamp) ||
        NextSegment(event.timestamp, event.duration, event.ended, known.timestamp)) {
      return true;
    }
  }
  // A relay's new numbering: the press goes on, so its duration has not started over; and
  // once it ended, only the copies of its end come.
  if (events_.empty()) return false;
  const Event& latest = events_.back();
  if (latest.ssrc == event.ssrc || latest.code != event.code) return false;
  return latest.ended ? event.ended && event.duration == latest.duration
                      : event.duration >= latest.duration;
}

std::optional<char> TelephoneEventReceiver::Receive(std::uint32_t ssrc, std::uint32_t timestamp,
                                                    const std::uint8_t* payload, std::size_t size) {
  if (payload == nullptr || size < 4) return std::nullopt;
  std::optional<char> key = KeyOfEvent(payload[0]);
  if (!key) return std::nullopt;
  Event event{ssrc, timestamp, payload[0], static_cast<std::uint16_t>(payload[2] << 8 | payload[3]),
              (payload[1] & 0x80) != 0};
  for (Event& known : events_) {
    if (known.ssrc == ssrc && known.timestamp == timestamp) {
      known.duration = std::max(known.duration, event.duration);
      known.ended = known.ended || event.ended;
      return std::nullopt;
    }
  }
  bool samePress = ContinuesAPress(event);
  events_.push_back(event);
  if (events_.size() > kRememberedEvents) events_.pop_front();
  if (samePress) return std::nullopt;
  return key;
}

bool IsDtmfInfoType(std::string_view contentType) {
  std::string_view type = MediaType(contentType);
  return EqualsNoCase(type, "application/dtmf-relay") || EqualsNoCase(type, "application/dtmf");
}

std::optional<char> KeyOfInfo(std::string_view contentType, std::string_view body) {
  std::string_view type = MediaType(contentType);
  if (EqualsNoCase(type, "application/dtmf")) return KeyOfText(body);
  if (!EqualsNoCase(type, "application/dtmf-relay")) return std::nullopt;
  while (!body.empty()) {
    size_t eol = body.find_first_of("\r\n");
    std::string_view line = body.substr(0, eol);
    body = eol == std::string_view::npos ? std::string_view() : body.substr(eol + 1);
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (EqualsNoCase(Trim(line.substr(0, equals)), "signal")) {
      return KeyOfText(line.substr(equals + 1));
    }
  }
  return std::nullopt;
}

bool DigitMerger::Accept(char key, DigitPath path, Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front().at > kSamePressWindow) recent_.pop_front();
  unsigned bit = 1u << static_cast<unsigned>(path);
  for (Press& press : recent_) {
    if (press.key == key && press.path != path && (press.matchedPaths & bit) == 0) {
      press.matchedPaths |= bit;
      return false;
    }
  }
  recent_.push_back({key, path, now, 0});
  return true;
}

}  // namespace sipline
