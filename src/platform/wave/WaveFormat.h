#pragma once
// The sample encodings a format record can name, and what the mapper reads from it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/wave/WaveOut.h"

inline constexpr WORD WAVE_FORMAT_PCM = 0x0001;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr WORD WAVE_FORMAT_ALAW = 0x0006;
inline constexpr WORD WAVE_FORMAT_MULAW = 0x0007;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

namespace wave {

enum class SampleEncoding { Unsigned8, Signed16, Signed24, Signed32, Float32, MuLaw, ALaw };

struct SourceFormat {
  SampleEncoding encoding;
  std::uint16_t channels;
  std::uint32_t sampleRate;
  std::size_t bytesPerSample;
  std::size_t FrameBytes() const { return bytesPerSample * channels; }
};

// Rates outside this range are refused: the resampler's filter grows with the ratio.
inline constexpr std::uint32_t kLowestSampleRate = 1000;
inline constexpr std::uint32_t kHighestSampleRate = 384000;

// Reads the record and, for WAVE_FORMAT_EXTENSIBLE, the cbSize bytes that follow it, which
// the caller must provide. Nothing for a format the mapper cannot convert.
std::optional<SourceFormat> ReadSourceFormat(const WAVEFORMATEX& format);

// The record in words, for a message: "IMA ADPCM (format tag 0x0011), 4 bits, 1 channel,
// 8000 Hz".
std::string DescribeFormat(const WAVEFORMATEX& format);

// One sample, full scale -1.0 .. 1.0.
float DecodeSample(SampleEncoding encoding, const BYTE* sample);

}  // namespace wave
