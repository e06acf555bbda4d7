#include "platform/wave/WaveFormat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace wave {
namespace {

// The 16-byte subformat of WAVE_FORMAT_EXTENSIBLE: a tag in its first four bytes, then a
// fixed tail shared by every tag-based subformat.
constexpr BYTE kSubformatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                     0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::size_t kExtensibleBytes = 22;

std::uint32_t ReadLE32(const BYTE* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::optional<SampleEncoding> IntegerEncoding(WORD bits) {
  switch (bits) {
    case 8:
      return SampleEncoding::Unsigned8;
    case 16:
      return SampleEncoding::Signed16;
    case 24:
      return SampleEncoding::Signed24;
    case 32:
      return SampleEncoding::Signed32;
    default:
      return std::nullopt;
  }
}

std::optional<SampleEncoding> EncodingOf(WORD tag, WORD bits) {
  switch (tag) {
    case WAVE_FORMAT_PCM:
      return IntegerEncoding(bits);
    case WAVE_FORMAT_IEEE_FLOAT:
      if (bits == 32) return SampleEncoding::Float32;
      return std::nullopt;
    case WAVE_FORMAT_MULAW:
      if (bits == 8) return SampleEncoding::MuLaw;
      return std::nullopt;
    case WAVE_FORMAT_ALAW:
      if (bits == 8) return SampleEncoding::ALaw;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Only PCM and float subformats: the others name codecs this layer does not decode.
std::optional<SampleEncoding> ExtensibleEncoding(const WAVEFORMATEX& format) {
  if (format.cbSize < kExtensibleBytes) return std::nullopt;
  const BYTE* extra = reinterpret_cast<const BYTE*>(&format) + sizeof(WAVEFORMATEX);
  WORD validBits = static_cast<WORD>(extra[0] | extra[1] << 8);
  if (validBits > format.wBitsPerSample) return std::nullopt;
  const BYTE* subformat = extra + 6;
  if (std::memcmp(subformat + 4, kSubformatTail, sizeof kSubformatTail) != 0) return std::nullopt;
  std::uint32_t subtag = ReadLE32(subformat);
  if (subtag != WAVE_FORMAT_PCM && subtag != WAVE_FORMAT_IEEE_FLOAT) return std::nullopt;
  return EncodingOf(static_cast<WORD>(subtag), format.wBitsPerSample);
}

std::size_t BytesPerSample(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::Signed16:
      return 2;
    case SampleEncoding::Signed24:
      return 3;
    case SampleEncoding::Signed32:
    case SampleEncoding::Float32:
      return 4;
    default:
      return 1;
  }
}

float MuLaw(BYTE code) {
  int u = ~code & 0xFF;
  int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 0x07);
  int value = (u & 0x80) ? 0x84 - magnitude : magnitude - 0x84;
  return static_cast<float>(value) / 32768.0f;
}

float ALaw(BYTE code) {
  int a = code ^ 0x55;
  int magnitude = (a & 0x0F) << 4;
  int segment = (a >> 4) & 0x07;
  if (segment == 0) {
    magnitude += 8;
  } else {
    magnitude = (magnitude + 0x108) << (segment - 1);
  }
  int value = (a & 0x80) ? magnitude : -magnitude;
  return static_cast<float>(value) / 32768.0f;
}

const char* FormatTagName(WORD tag) {
  switch (tag) {
    case WAVE_FORMAT_PCM:
      return "PCM";
    case 0x0002:
      return "MS ADPCM";
    case WAVE_FORMAT_IEEE_FLOAT:
      return "float";
    case WAVE_FORMAT_ALAW:
      return "A-law";
    case WAVE_FORMAT_MULAW:
      return "mu-law";
    case 0x0011:
      return "IMA ADPCM";
    case 0x0031:
      return "GSM 6.10";
    case 0x0040:
      return "G.721 ADPCM";
    case 0x0050:
      return "MPEG";
    case 0x0055:
      return "MP3";
    case WAVE_FORMAT_EXTENSIBLE:
      return "extensible";
    default:
      return "unknown format";
  }
}

}  // namespace

std::string DescribeFormat(const WAVEFORMATEX& format) {
  char text[160];
  std::snprintf(text, sizeof text, "%s (format tag 0x%04X), %u bits, %u channel%s, %u Hz",
                FormatTagName(format.wFormatTag), format.wFormatTag, format.wBitsPerSample,
                format.nChannels, format.nChannels == 1 ? "" : "s",
                static_cast<unsigned>(format.nSamplesPerSec));
  return text;
}

std::optional<SourceFormat> ReadSourceFormat(const WAVEFORMATEX& format) {
  std::optional<SampleEncoding> encoding =
      format.wFormatTag == WAVE_FORMAT_EXTENSIBLE
          ? ExtensibleEncoding(format)
          : EncodingOf(format.wFormatTag, format.wBitsPerSample);
  if (!encoding) return std::nullopt;
  if (format.nChannels == 0) return std::nullopt;
  if (format.nSamplesPerSec < kLowestSampleRate || format.nSamplesPerSec > kHighestSampleRate) {
    return std::nullopt;
  }
  SourceFormat source{*encoding, format.nChannels, format.nSamplesPerSec,
                      BytesPerSample(*encoding)};
  // The frame size decides where every sample of a block starts; a record that disagrees
  // with its own sample size is not trusted.
  if (format.nBlockAlign != source.FrameBytes()) return std::nullopt;
  return source;
}

float DecodeSample(SampleEncoding encoding, const BYTE* p) {
  switch (encoding) {
    case SampleEncoding::Unsigned8:
      return static_cast<float>(p[0] - 128) / 128.0f;
    case SampleEncoding::Signed16:
      return static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) / 32768.0f;
    case SampleEncoding::Signed24: {
      std::uint32_t bits = static_cast<std::uint32_t>(p[0]) |
                           static_cast<std::uint32_t>(p[1]) << 8 |
                           static_cast<std::uint32_t>(p[2]) << 16;
      std::int32_t value = static_cast<std::int32_t>(bits << 8) >> 8;
      return static_cast<float>(value) / 8388608.0f;
    }
    case SampleEncoding::Signed32:
      return static_cast<float>(static_cast<std::int32_t>(ReadLE32(p))) / 2147483648.0f;
    case SampleEncoding::Float32: {
      std::uint32_t bits = ReadLE32(p);
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return std::isnan(value) ? 0.0f : value;
    }
    case SampleEncoding::MuLaw:
      return MuLaw(p[0]);
    case SampleEncoding::ALaw:
      return ALaw(p[0]);
  }
  return 0.0f;
}

}  // namespace wave
