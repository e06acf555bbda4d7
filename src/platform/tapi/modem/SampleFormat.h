#pragma once
// The voice sample formats of a modem: what AT+VSM=? lists, which of them we can send, the
// one a line uses, and how 8 kHz 16-bit audio becomes its bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modemline {

enum class Encoding { kMuLaw, kALaw, kSigned16, kUnsigned16, kSigned8, kUnsigned8 };

// What lines.ini's `format` may ask for; kAuto takes the best the modem offers.
enum class FormatChoice { kAuto, kMuLaw, kALaw, kLinear16, kLinear8 };
std::optional<FormatChoice> ParseFormatChoice(std::string_view text);
std::string FormatChoiceName(FormatChoice choice);

// One line of the AT+VSM=? reply, such as 131,"ULAW",8,0,(7200,8000),(0),(0).
struct ModemFormat {
  int code = 0;      // the compression method's number, for AT+VSM=
  std::string name;  // as the modem spells it
  int bitsPerSample = 0;
  bool takes8000 = false;            // 8000 samples per second is among its rates
  std::optional<Encoding> encoding;  // none: a compression we cannot produce (ADPCM, ...)
};

// The formats of a reply, one per line; lines that are no format are skipped.
std::vector<ModemFormat> ParseFormatList(const std::vector<std::string>& lines);

// The formats a line can use, best first: mu-law, A-law, 16-bit linear, 8-bit linear, each
// at 8000 samples per second; or those `choice` names. Empty when the modem has none.
std::vector<ModemFormat> UsableFormats(const std::vector<ModemFormat>& formats,
                                       FormatChoice choice);

const char* EncodingName(Encoding encoding);  // as lines.ini's `format` names it
std::size_t BytesPerSample(Encoding encoding);

// Appends the bytes of `count` 16-bit samples.
void Encode(Encoding encoding, const std::int16_t* samples, std::size_t count,
            std::vector<std::uint8_t>& out);

}  // namespace modemline
