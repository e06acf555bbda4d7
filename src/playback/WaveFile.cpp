#include "playback/WaveFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include "platform/files/RegularFile.h"
#include "playback/RiffReader.h"

namespace {

constexpr FourCC kWave = MakeFourCC("WAVE");
constexpr FourCC kFormat = MakeFourCC("fmt ");
constexpr FourCC kData = MakeFourCC("data");
constexpr std::size_t kFormatRecordBytes = 18;  // WAVEFORMATEX without extra bytes
constexpr std::size_t kCbSizeOffset = 16;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

bool ReadFormat(RiffReader& reader, const RiffChunk& chunk, std::vector<BYTE>& format) {
  format.assign(std::max<std::size_t>(chunk.size, kFormatRecordBytes), 0);
  if (!reader.Read(format.data(), chunk.size)) return false;
  std::size_t announced =
      kFormatRecordBytes + (format[kCbSizeOffset] | format[kCbSizeOffset + 1] << 8);
  if (format.size() < announced) format.resize(announced, 0);
  return true;
}

}  // namespace

std::optional<WaveData> ReadWaveFile(std::FILE* file) {
  RiffReader reader(file);
  RiffChunk riff, formatChunk, dataChunk;
  if (!reader.FindForm(kWave, riff)) return std::nullopt;
  if (!reader.FindChunk(kFormat, riff, formatChunk)) return std::nullopt;
  WaveData wave;
  // The reader vouches that every size lies inside the file, but a file can be larger than
  // the memory left.
  try {
    if (!ReadFormat(reader, formatChunk, wave.Format)) return std::nullopt;
    reader.Ascend(formatChunk);
    if (!reader.FindChunk(kData, riff, dataChunk) || dataChunk.size == 0) return std::nullopt;
    wave.Samples.resize(dataChunk.size);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!reader.Read(wave.Samples.data(), dataChunk.size)) return std::nullopt;
  wave.DataLength = dataChunk.size;
  return wave;
}

namespace {

std::unique_ptr<std::FILE, FileCloser> OpenForReading(const std::string& fileName) {
  std::string why;
  int fd = OpenRegularFile(fileName, O_RDONLY, &why);
  if (fd < 0) return nullptr;
  std::unique_ptr<std::FILE, FileCloser> file(fdopen(fd, "rb"));
  if (!file) close(fd);
  return file;
}

}  // namespace

std::optional<WaveData> LoadWaveFile(const std::string& fileName) {
  if (fileName.empty()) return std::nullopt;
  std::unique_ptr<std::FILE, FileCloser> file = OpenForReading(fileName);
  if (!file) return std::nullopt;
  return ReadWaveFile(file.get());
}
