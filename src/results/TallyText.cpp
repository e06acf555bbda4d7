#include "results/TallyText.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>

namespace results {

namespace {

constexpr int kBarWidth = 40;

std::string Printf(const char* format, auto... values) {
  char text[256];
  int length = std::snprintf(text, sizeof text, format, values...);
  return std::string(text, length < 0 ? 0 : static_cast<std::size_t>(length));
}

std::string Unsigned(std::uint64_t value) { return Printf("%" PRIu64, value); }

std::string Share(double share) { return Printf("%.4f", share); }

std::string RulesLine(const Snapshot& snapshot) {
  return std::string("Policy: ") + PolicyName(snapshot.rules.policy) + ", anonymous callers " +
         (snapshot.rules.anonymous == Anonymous::kDrop ? "left out" : "counted") + "; " +
         Unsigned(snapshot.SetAside()) + " set aside (" + Unsigned(snapshot.setAsideRepeats) +
         " repeat, " + Unsigned(snapshot.setAsideAnonymous) + " anonymous)\n";
}

// The length of the UTF-8 sequence that starts `text`, or 0 when it does not start one.
std::size_t Utf8Length(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t length = 0;
  if (byte(0) >= 0xC2 && byte(0) < 0xE0) length = 2;
  if (byte(0) >= 0xE0 && byte(0) < 0xF0) length = 3;
  if (byte(0) >= 0xF0 && byte(0) < 0xF5) length = 4;
  if (length == 0 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // Neither an overlong form, a surrogate nor beyond U+10FFFF.
  if ((byte(0) == 0xE0 && byte(1) < 0xA0) || (byte(0) == 0xED && byte(1) >= 0xA0) ||
      (byte(0) == 0xF0 && byte(1) < 0x90) || (byte(0) == 0xF4 && byte(1) >= 0x90)) {
    return 0;
  }
  return length;
}

// A path is bytes, often Latin-1, but JSON must be UTF-8: a byte that starts no UTF-8
// sequence is taken as the Latin-1 character of that value.
void AppendJsonString(std::string* out, const std::string& text) {
  out->push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(text[i]);
    } else if (c < 0x20) {
      *out += Printf("\\u%04x", static_cast<unsigned>(c));
    } else if (c < 0x80) {
      out->push_back(text[i]);
    } else if (std::size_t length = Utf8Length(std::string_view(text).substr(i)); length > 0) {
      out->append(text, i, length);
      i += length - 1;
    } else {
      *out += Printf("\\u%04x", static_cast<unsigned>(c));
    }
  }
  out->push_back('"');
}

}  // namespace

std::string FormatTable(const Snapshot& snapshot, bool withRate) {
  std::string out = RulesLine(snapshot);
  out += "Option      Votes    Share\n";
  for (const DigitCount& option : snapshot.options) {
    int bar = static_cast<int>(option.share * kBarWidth + 0.5);
    out += Printf("%6d %10" PRIu64 " %7.1f%%  ", option.digit, option.votes, option.share * 100);
    out += std::string(static_cast<std::size_t>(bar), '#') + "\n";
  }
  out += Printf(" Total %10" PRIu64 "\n", snapshot.total);
  if (!snapshot.otherDigits.empty()) {
    out += "Other digits, not options of this poll:";
    for (const DigitCount& other : snapshot.otherDigits) {
      out += Printf(" %d: %" PRIu64, other.digit, other.votes);
    }
    out += "\n";
  }
  out += "Unreadable lines: " + Unsigned(snapshot.unreadable) + "\n";
  if (withRate) {
    std::uint32_t lastMinute = snapshot.votesPerMinute.empty() ? 0 : snapshot.votesPerMinute.back();
    out += "Votes this minute: " + Unsigned(lastMinute) + "\n";
  }
  return out;
}

std::string FormatCsv(const Snapshot& snapshot) {
  std::string out = "option,votes,share\n";
  for (const DigitCount& option : snapshot.options) {
    out += Printf("%d,%" PRIu64 ",", option.digit, option.votes) + Share(option.share) + "\n";
  }
  for (const DigitCount& other : snapshot.otherDigits) {
    out += Printf("other %d,%" PRIu64 ",\n", other.digit, other.votes);
  }
  out += "total," + Unsigned(snapshot.total) + ",\n";
  out += "unreadable," + Unsigned(snapshot.unreadable) + ",\n";
  out += "set aside," + Unsigned(snapshot.SetAside()) + ",\n";
  out += std::string("policy,") + PolicyKeyword(snapshot.rules.policy) + ",\n";
  out += std::string("anonymous,") + AnonymousKeyword(snapshot.rules.anonymous) + ",\n";
  return out;
}

std::string FormatJson(const Snapshot& snapshot, bool withFiles) {
  std::string out = "{\"policy\":\"";
  out += PolicyKeyword(snapshot.rules.policy);
  out += "\",\"policyName\":\"";
  out += PolicyName(snapshot.rules.policy);
  out += "\",\"anonymous\":\"";
  out += AnonymousKeyword(snapshot.rules.anonymous);
  out += "\",\"options\":[";
  for (std::size_t i = 0; i < snapshot.options.size(); ++i) {
    const DigitCount& option = snapshot.options[i];
    if (i > 0) out += ",";
    out += Printf("{\"option\":%d,\"votes\":%" PRIu64 ",\"share\":", option.digit, option.votes) +
           Share(option.share) + "}";
  }
  out += "],\"otherDigits\":[";
  for (std::size_t i = 0; i < snapshot.otherDigits.size(); ++i) {
    const DigitCount& other = snapshot.otherDigits[i];
    if (i > 0) out += ",";
    out += Printf("{\"digit\":%d,\"votes\":%" PRIu64 "}", other.digit, other.votes);
  }
  out += "],\"total\":" + Unsigned(snapshot.total);
  out += ",\"otherVotes\":" + Unsigned(snapshot.otherVotes);
  out += ",\"unreadable\":" + Unsigned(snapshot.unreadable);
  out += ",\"entries\":" + Unsigned(snapshot.entries);
  out += ",\"setAside\":" + Unsigned(snapshot.SetAside());
  out += ",\"setAsideRepeats\":" + Unsigned(snapshot.setAsideRepeats);
  out += ",\"setAsideAnonymous\":" + Unsigned(snapshot.setAsideAnonymous);
  out += ",\"votesPerMinute\":[";
  for (std::size_t i = 0; i < snapshot.votesPerMinute.size(); ++i) {
    if (i > 0) out += ",";
    out += Unsigned(snapshot.votesPerMinute[i]);
  }
  out += "]";
  if (withFiles) {
    out += ",\"files\":[";
    for (std::size_t i = 0; i < snapshot.files.size(); ++i) {
      const FileStatus& file = snapshot.files[i];
      if (i > 0) out += ",";
      out += "{\"path\":";
      AppendJsonString(&out, file.path);
      out += ",\"bytesRead\":" + Unsigned(file.bytesRead) + ",\"problem\":";
      AppendJsonString(&out, file.problem);
      out += "}";
    }
    out += "]";
  }
  out += ",\"version\":" + Unsigned(snapshot.version) + "}";
  return out;
}

}  // namespace results
