#include "results/TallyText.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "results/Utf8.h"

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

bool AnyLabel(const Snapshot& snapshot) {
  for (const DigitCount& option : snapshot.options) {
    if (!option.label.empty()) return true;
  }
  return false;
}

// The columns a terminal gives a character: none for combining marks and joiners, two for
// East Asian wide characters and emoji (the ranges that wcwidth() gives two, coarsely,
// without depending on the locale a tally happens to run in).
std::size_t CharacterColumns(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kNone[] = {{0x0300, 0x036F}, {0x1AB0, 0x1AFF},  {0x1DC0, 0x1DFF},
                                    {0x200B, 0x200F}, {0x20D0, 0x20FF},  {0xFE00, 0xFE0F},
                                    {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF}};
  static constexpr Range kTwo[] = {{0x1100, 0x115F},   {0x231A, 0x231B},   {0x2E80, 0x303E},
                                   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
                                   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
                                   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
                                   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF},
                                   {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
  auto within = [c](const auto& ranges) {
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [c](const Range& range) { return c >= range.first && c <= range.last; });
  };
  if (within(kNone)) return 0;
  return within(kTwo) ? 2 : 1;
}

// Terminal columns, not bytes: names are checked UTF-8 text.
std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  while (!text.empty()) {
    std::size_t length = std::max<std::size_t>(Utf8Length(text), 1);
    char32_t c = static_cast<unsigned char>(text[0]);
    if (length > 1) {
      c &= 0x7F >> length;
      for (std::size_t i = 1; i < length; ++i) c = c << 6 | (text[i] & 0x3F);
    }
    columns += CharacterColumns(c);
    text.remove_prefix(length);
  }
  return columns;
}

std::string PaddedTo(const std::string& text, std::size_t columns) {
  return text + std::string(columns - std::min(columns, Columns(text)), ' ');
}

// A field as RFC 4180 has it: quoted, its quotes doubled.
std::string CsvField(const std::string& text) {
  std::string field = "\"";
  for (char c : text) field += c == '"' ? std::string("\"\"") : std::string(1, c);
  return field + "\"";
}

}  // namespace

std::string FormatTable(const Snapshot& snapshot, bool withRate) {
  std::string out = RulesLine(snapshot);
  // Named options get a column of names, as wide as the longest, after the digit to press.
  bool named = AnyLabel(snapshot);
  std::size_t width = 4;
  for (const DigitCount& option : snapshot.options) width = std::max(width, Columns(option.label));
  std::string nameColumn = named ? "  " + PaddedTo("Name", width) : "";
  out += "Option" + nameColumn + "      Votes    Share\n";
  for (const DigitCount& option : snapshot.options) {
    int bar = static_cast<int>(option.share * kBarWidth + 0.5);
    out += Printf("%6d", option.digit);
    if (named) out += "  " + PaddedTo(option.label, width);
    out += Printf(" %10" PRIu64 " %7.1f%%  ", option.votes, option.share * 100);
    out += std::string(static_cast<std::size_t>(bar), '#') + "\n";
  }
  out += " Total" + std::string(nameColumn.size(), ' ');
  out += Printf(" %10" PRIu64 "\n", snapshot.total);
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
  // Names make a fourth column, which every row then has.
  bool named = AnyLabel(snapshot);
  std::string fourth = named ? "," : "";
  std::string out = named ? "option,votes,share,name\n" : "option,votes,share\n";
  for (const DigitCount& option : snapshot.options) {
    out += Printf("%d,%" PRIu64 ",", option.digit, option.votes) + Share(option.share);
    out += (named ? "," + CsvField(option.label) : "") + "\n";
  }
  for (const DigitCount& other : snapshot.otherDigits) {
    out += Printf("other %d,%" PRIu64 ",", other.digit, other.votes) + fourth + "\n";
  }
  out += "total," + Unsigned(snapshot.total) + "," + fourth + "\n";
  out += "unreadable," + Unsigned(snapshot.unreadable) + "," + fourth + "\n";
  out += "set aside," + Unsigned(snapshot.SetAside()) + "," + fourth + "\n";
  out += std::string("policy,") + PolicyKeyword(snapshot.rules.policy) + "," + fourth + "\n";
  out +=
      std::string("anonymous,") + AnonymousKeyword(snapshot.rules.anonymous) + "," + fourth + "\n";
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
           Share(option.share);
    if (!option.label.empty()) {
      out += ",\"label\":";
      AppendJsonString(&out, option.label);
    }
    out += "}";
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
