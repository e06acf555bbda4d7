#include "results/TallyText.h"

#include <cinttypes>
#include <cstdio>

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

void AppendJsonString(std::string* out, const std::string& text) {
  out->push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      *out += Printf("\\u%04x", static_cast<unsigned>(c));
    } else {
      out->push_back(c);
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
