#include "VoiceFormat.h"

#include <cstdlib>

namespace modem {
namespace {

std::int16_t MuLawToLinear(std::uint8_t code) {
  code = static_cast<std::uint8_t>(~code);
  int exponent = (code >> 4) & 0x07;
  int mantissa = code & 0x0F;
  int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
  return static_cast<std::int16_t>(code & 0x80 ? -magnitude : magnitude);
}

std::int16_t ALawToLinear(std::uint8_t code) {
  code ^= 0x55;
  int exponent = (code >> 4) & 0x07;
  int mantissa = code & 0x0F;
  int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
  return static_cast<std::int16_t>(code & 0x80 ? magnitude : -magnitude);
}

}  // namespace

int BytesPerSample(SampleKind kind) {
  switch (kind) {
    case SampleKind::kLinear16:
      return 2;
    case SampleKind::kCompressed:
      return 0;
    default:
      return 1;
  }
}

std::vector<std::int16_t> DecodeSamples(SampleKind kind, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> samples;
  if (kind == SampleKind::kLinear16) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
    }
    return samples;
  }
  for (std::uint8_t byte : bytes) {
    switch (kind) {
      case SampleKind::kUnsigned8:
        samples.push_back(static_cast<std::int16_t>((byte - 128) * 256));
        break;
      case SampleKind::kSigned8:
        samples.push_back(static_cast<std::int16_t>(static_cast<std::int8_t>(byte) * 256));
        break;
      case SampleKind::kMuLaw:
        samples.push_back(MuLawToLinear(byte));
        break;
      case SampleKind::kALaw:
        samples.push_back(ALawToLinear(byte));
        break;
      default:
        return {};
    }
  }
  return samples;
}

int ConversionTolerance(SampleKind kind, std::int16_t sample) {
  int magnitude = std::abs(static_cast<int>(sample));
  switch (kind) {
    case SampleKind::kLinear16:
      return 1;
    case SampleKind::kUnsigned8:
    case SampleKind::kSigned8:
      return 256;
    case SampleKind::kMuLaw:
    case SampleKind::kALaw:
      // A segment's step is about a sixteenth of the values it covers; either neighbour of
      // the exact code is a fair rounding.
      return 64 + magnitude / 8;
    default:
      return 0;
  }
}

}  // namespace modem
