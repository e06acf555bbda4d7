// Prompt files come from wherever the settings point: any bytes must load or fail cleanly,
// and whatever loads must convert for a telephone line's device or be refused at the open.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "platform/wave/FormatMapper.h"
#include "playback/WaveFile.h"

namespace {

// Enough of the samples to run the mapper over a block boundary without making every
// input as slow as a long prompt.
constexpr std::size_t kConvertedBytes = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  std::optional<WaveData> wave = ReadWaveFile(file);
  std::fclose(file);
  if (!wave) return 0;
  if (wave->DataLength == 0 || wave->Samples.size() != wave->DataLength ||
      wave->Format.size() < 18 || wave->DataLength > size) {
    __builtin_trap();
  }
  auto* format = reinterpret_cast<const WAVEFORMATEX*>(wave->Format.data());
  if (wave->Format.size() < sizeof(WAVEFORMATEX) + format->cbSize) __builtin_trap();
  std::unique_ptr<wave::FormatMapper> mapper = wave::FormatMapper::Create(*format, {8000, 1}, true);
  if (!mapper) return 0;
  std::vector<std::int16_t> out;
  std::size_t bytes = std::min<std::size_t>(wave->DataLength, kConvertedBytes);
  std::size_t half = bytes / 2 + (bytes & 1);  // an odd split, as block boundaries may be
  mapper->Convert(wave->Samples.data(), half, out);
  mapper->Convert(wave->Samples.data() + half, bytes - half, out);
  mapper->Drain(out);
  return 0;
}
