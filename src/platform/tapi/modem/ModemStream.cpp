#include "platform/tapi/modem/ModemStream.h"

#include <strings.h>

namespace modemline {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool EqualsNoCase(std::string_view text, std::string_view word) {
  return text.size() == word.size() && StartsWithNoCase(text, word);
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsKeyCode(char code) {
  return (code >= '0' && code <= '9') || code == '*' || code == '#' || (code >= 'A' && code <= 'D');
}

}  // namespace

void ModemStream::Feed(std::string_view bytes, std::vector<ModemInput>& out) {
  for (char c : bytes) {
    if (afterDle_) {
      afterDle_ = false;
      // A doubled DLE is a data byte, which nothing we read carries.
      if (c != kDle) out.push_back(ModemInput{ModemInput::Kind::kEvent, {}, c});
      continue;
    }
    if (c == kDle) {
      afterDle_ = true;
    } else if (c == '\r' || c == '\n') {
      if (!line_.empty() && !overlong_) {
        out.push_back(ModemInput{ModemInput::Kind::kLine, std::move(line_), 0});
      }
      line_.clear();
      overlong_ = false;
    } else if (c != '\0' && !overlong_) {
      if (line_.size() == kMaxLineLength) {
        overlong_ = true;
        line_.clear();
      } else {
        line_.push_back(c);
      }
    }
  }
}

void ModemStream::Reset() {
  line_.clear();
  afterDle_ = false;
  overlong_ = false;
}

Result ResultOf(std::string_view line) {
  line = Trimmed(line);
  if (StartsWithNoCase(line, "AT")) return Result::kEcho;
  if (EqualsNoCase(line, "OK")) return Result::kOk;
  if (EqualsNoCase(line, "ERROR") || StartsWithNoCase(line, "+CME ERROR")) return Result::kError;
  if (EqualsNoCase(line, "VCON")) return Result::kVcon;
  if (EqualsNoCase(line, "NO CARRIER")) return Result::kNoCarrier;
  if (EqualsNoCase(line, "BUSY")) return Result::kBusy;
  if (EqualsNoCase(line, "NO DIALTONE") || EqualsNoCase(line, "NO DIAL TONE")) {
    return Result::kNoDialtone;
  }
  if (EqualsNoCase(line, "NO ANSWER")) return Result::kNoAnswer;
  // "CONNECT 115200", "RING A" (a distinctive ring) and the like.
  auto word = [&](std::string_view name) {
    return StartsWithNoCase(line, name) &&
           (line.size() == name.size() || line[name.size()] == ' ' ||
            (line[name.size()] >= '0' && line[name.size()] <= '9'));
  };
  if (word("CONNECT")) return Result::kConnect;
  if (word("RING")) return Result::kRing;
  return Result::kInfo;
}

bool IsFinal(Result result) {
  return result != Result::kInfo && result != Result::kEcho && result != Result::kRing;
}

Event EventOf(char code) {
  if (IsKeyCode(code)) return Event::kKey;
  switch (code) {
    case '/':
      return Event::kKeyStart;
    case '~':
      return Event::kKeyEnd;
    case 'b':
    case 'd':
    case 's':
    case 'l':
    // Exchanges that reverse the polarity in an answered call do it when the caller clears.
    case 'L':
      return Event::kHangUp;
    case 'R':
      return Event::kRing;
    case kEtx:
      return Event::kEndOfData;
    default:
      return Event::kOther;
  }
}

std::optional<char> KeyPresses::Take(char code) {
  switch (EventOf(code)) {
    case Event::kKeyStart:
      inTone_ = true;
      toneKey_.reset();
      return std::nullopt;
    case Event::kKeyEnd:
      inTone_ = false;
      toneKey_.reset();
      return std::nullopt;
    case Event::kKey:
      if (!inTone_) return code;
      // Within a tone the key repeats while it is held; another key means its end was lost.
      if (toneKey_ == code) return std::nullopt;
      toneKey_ = code;
      return code;
    default:
      return std::nullopt;
  }
}

void AppendShielded(const std::uint8_t* data, std::size_t size, std::string& out) {
  for (std::size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    out.push_back(c);
    if (c == kDle) out.push_back(kDle);
  }
}

}  // namespace modemline
