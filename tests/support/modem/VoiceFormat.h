#pragma once
// The sample formats a voice modem lists for AT+VSM, and the samples they carry.
#include <cstdint>
#include <string>
#include <vector>

namespace modem {

enum class SampleKind {
  kUnsigned8,  // linear, 128 is silence
  kSigned8,    // linear, two's complement
  kMuLaw,
  kALaw,
  kLinear16,   // signed, little-endian
  kCompressed  // ADPCM, CELP: listed by real modems, not decoded here
};

struct VoiceFormat {
  int code;          // the <cml> of AT+VSM
  std::string name;  // the <cmid> the modem reports
  int bitsPerSample;
  SampleKind kind;
};

int BytesPerSample(SampleKind kind);  // 0 for kCompressed
// The payload bytes of a transmission as 16-bit samples; a trailing odd byte of 16-bit
// linear is left out.
std::vector<std::int16_t> DecodeSamples(SampleKind kind, const std::vector<std::uint8_t>& bytes);
// The largest difference a correct conversion of `sample` into `kind` and back may show
// (the format's quantisation, rounding either way).
int ConversionTolerance(SampleKind kind, std::int16_t sample);

}  // namespace modem
