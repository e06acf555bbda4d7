#include "platform/tapi/modem/SampleFormat.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/tapi/audio/G711.h"

namespace modemline {
namespace {

// The fields of one reply line: commas split them, except inside quotes and parentheses.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  int depth = 0;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
      fields.back().push_back(c);
    } else if (!quoted && c == ')') {
      depth = std::max(0, depth - 1);
      fields.back().push_back(c);
    } else if (!quoted && depth == 0 && c == ',') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  for (std::string& field : fields) {
    std::size_t begin = field.find_first_not_of(' ');
    std::size_t end = field.find_last_not_of(' ');
    field = begin == std::string::npos ? "" : field.substr(begin, end - begin + 1);
  }
  return fields;
}

std::optional<int> Number(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "8000", "(7200,8000,11025)", "(4800-11025)".
bool ListsRate(std::string text, int rate) {
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return c == '(' || c == ')' || c == ' '; }),
             text.end());
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    std::size_t dash = item.find('-');
    if (dash == std::string::npos) {
      if (Number(item) == rate) return true;
    } else {
      auto low = Number(std::string_view(item).substr(0, dash));
      auto high = Number(std::string_view(item).substr(dash + 1));
      if (low && high && *low <= rate && rate <= *high) return true;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

// Modems name their formats freely ("ULAW", "G.711U", "8-BIT LINEAR", "UNSIGNED PCM"); the
// name and the bits per sample together say what the bytes are.
std::optional<Encoding> EncodingOf(const std::string& name, int bits) {
  std::string key;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
  }
  auto has = [&](const char* part) { return key.find(part) != std::string::npos; };
  if (has("ADPCM") || has("CELP") || has("GSM")) return std::nullopt;
  if (bits == 8 && (has("ULAW") || has("G711U") || has("PCMU"))) return Encoding::kMuLaw;
  if (bits == 8 && (has("ALAW") || has("G711A") || has("PCMA"))) return Encoding::kALaw;
  bool linear = has("PCM") || has("LINEAR") || has("SIGNED");
  if (!linear) return std::nullopt;
  bool isUnsigned = has("UNSIGNED");
  if (bits == 16) return isUnsigned ? Encoding::kUnsigned16 : Encoding::kSigned16;
  if (bits == 8) return isUnsigned ? Encoding::kUnsigned8 : Encoding::kSigned8;
  return std::nullopt;
}

// Lower is better.
int Rank(Encoding encoding) {
  switch (encoding) {
    case Encoding::kMuLaw:
      return 0;
    case Encoding::kALaw:
      return 1;
    case Encoding::kSigned16:
      return 2;
    case Encoding::kUnsigned16:
      return 3;
    case Encoding::kSigned8:
      return 4;
    case Encoding::kUnsigned8:
      return 5;
  }
  return 6;
}

bool Fits(Encoding encoding, FormatChoice choice) {
  switch (choice) {
    case FormatChoice::kAuto:
      return true;
    case FormatChoice::kMuLaw:
      return encoding == Encoding::kMuLaw;
    case FormatChoice::kALaw:
      return encoding == Encoding::kALaw;
    case FormatChoice::kLinear16:
      return encoding == Encoding::kSigned16 || encoding == Encoding::kUnsigned16;
    case FormatChoice::kLinear8:
      return encoding == Encoding::kSigned8 || encoding == Encoding::kUnsigned8;
  }
  return false;
}

struct ChoiceName {
  const char* text;
  FormatChoice choice;
};
constexpr ChoiceName kChoiceNames[] = {{"auto", FormatChoice::kAuto},
                                       {"ulaw", FormatChoice::kMuLaw},
                                       {"alaw", FormatChoice::kALaw},
                                       {"linear16", FormatChoice::kLinear16},
                                       {"linear8", FormatChoice::kLinear8}};

}  // namespace

std::optional<FormatChoice> ParseFormatChoice(std::string_view text) {
  if (text.empty()) return FormatChoice::kAuto;
  for (const ChoiceName& name : kChoiceNames) {
    if (text.size() == std::char_traits<char>::length(name.text) &&
        ::strncasecmp(text.data(), name.text, text.size()) == 0) {
      return name.choice;
    }
  }
  return std::nullopt;
}

std::string FormatChoiceName(FormatChoice choice) {
  for (const ChoiceName& name : kChoiceNames) {
    if (name.choice == choice) return name.text;
  }
  return "?";
}

std::vector<ModemFormat> ParseFormatList(const std::vector<std::string>& lines) {
  std::vector<ModemFormat> formats;
  for (std::string_view line : lines) {
    if (line.size() >= 5 && ::strncasecmp(line.data(), "+VSM:", 5) == 0) line.remove_prefix(5);
    std::vector<std::string> fields = Fields(line);
    if (fields.size() < 3) continue;
    std::optional<int> code = Number(fields[0]);
    std::optional<int> bits = Number(fields[2]);
    if (!code || !bits) continue;
    ModemFormat format;
    format.code = *code;
    format.name = fields[1];
    format.bitsPerSample = *bits;
    // <cml>,<cmid>,<bps>,<tm>,<vsr>,...; a list without rates is taken to mean 8000.
    format.takes8000 = fields.size() < 5 || ListsRate(fields[4], 8000);
    format.encoding = EncodingOf(format.name, *bits);
    formats.push_back(std::move(format));
  }
  return formats;
}

std::vector<ModemFormat> UsableFormats(const std::vector<ModemFormat>& formats,
                                       FormatChoice choice) {
  std::vector<ModemFormat> usable;
  for (const ModemFormat& format : formats) {
    if (format.encoding && format.takes8000 && Fits(*format.encoding, choice)) {
      usable.push_back(format);
    }
  }
  // Of two alike, the one the modem lists first.
  std::stable_sort(usable.begin(), usable.end(), [](const ModemFormat& a, const ModemFormat& b) {
    return Rank(*a.encoding) < Rank(*b.encoding);
  });
  return usable;
}

const char* EncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::kMuLaw:
      return "ulaw";
    case Encoding::kALaw:
      return "alaw";
    case Encoding::kSigned16:
    case Encoding::kUnsigned16:
      return "linear16";
    case Encoding::kSigned8:
    case Encoding::kUnsigned8:
      return "linear8";
  }
  return "?";
}

std::size_t BytesPerSample(Encoding encoding) {
  return encoding == Encoding::kSigned16 || encoding == Encoding::kUnsigned16 ? 2 : 1;
}

void Encode(Encoding encoding, const std::int16_t* samples, std::size_t count,
            std::vector<std::uint8_t>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    std::int16_t s = samples[i];
    auto offset = static_cast<std::uint16_t>(static_cast<std::uint16_t>(s) ^ 0x8000u);
    switch (encoding) {
      case Encoding::kMuLaw:
        out.push_back(callaudio::EncodeG711(callaudio::G711Law::kMu, s));
        break;
      case Encoding::kALaw:
        out.push_back(callaudio::EncodeG711(callaudio::G711Law::kA, s));
        break;
      // Low byte first, as PC modems take 16-bit samples.
      case Encoding::kSigned16:
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xFF));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
        break;
      case Encoding::kUnsigned16:
        out.push_back(static_cast<std::uint8_t>(offset & 0xFF));
        out.push_back(static_cast<std::uint8_t>(offset >> 8));
        break;
      case Encoding::kSigned8:
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
        break;
      case Encoding::kUnsigned8:
        out.push_back(static_cast<std::uint8_t>(offset >> 8));
        break;
    }
  }
}

}  // namespace modemline
