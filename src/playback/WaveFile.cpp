#include "playback/WaveFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

std::nullopt_t Fail(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return std::nullopt;
}

std::string Quoted(FourCC id) {
  std::string name = "\"";
  for (int shift = 0; shift < 32; shift += 8) name += static_cast<char>((id >> shift) & 0xFF);
  return name + "\"";
}

// Why a search for a chunk ended without it: `missing`, unless a chunk on the way claimed
// more than the file holds (what a streaming writer leaves in "data").
std::string NotFound(const RiffReader& reader, const RiffChunk& riff, std::string missing) {
  const RiffChunk* overrun = reader.Overrun();
  if (!overrun) return missing;
  std::uint64_t held = riff.dataOffset + riff.size - overrun->dataOffset;
  return "its " + Quoted(overrun->id) + " chunk claims " + std::to_string(overrun->size) +
         " bytes, but the file holds " + std::to_string(held) + " after it";
}

bool ReadFormat(RiffReader& reader, const RiffChunk& chunk, std::vector<BYTE>& format) {
  format.assign(std::max<std::size_t>(chunk.size, kFormatRecordBytes), 0);
  if (!reader.Read(format.data(), chunk.size)) return false;
  std::size_t announced =
      kFormatRecordBytes + (format[kCbSizeOffset] | format[kCbSizeOffset + 1] << 8);
  if (format.size() < announced) format.resize(announced, 0);
  return true;
}

}  // namespace

std::optional<WaveData> ReadWaveFile(std::FILE* file, std::string* why) {
  RiffReader reader(file);
  RiffChunk riff, formatChunk, dataChunk;
  if (!reader.FindForm(kWave, riff)) return Fail(why, "it is not a RIFF WAVE file");
  if (!reader.FindChunk(kFormat, riff, formatChunk)) {
    return Fail(why, NotFound(reader, riff, "it has no \"fmt \" chunk"));
  }
  WaveData wave;
  // The reader vouches that every size lies inside the file, but a file can be larger than
  // the memory left.
  try {
    if (!ReadFormat(reader, formatChunk, wave.Format)) return Fail(why, "it cannot be read");
    reader.Ascend(formatChunk);
    if (!reader.FindChunk(kData, riff, dataChunk)) {
      return Fail(why,
                  NotFound(reader, riff, "it has no \"data\" chunk behind its \"fmt \" chunk"));
    }
    if (dataChunk.size == 0) return Fail(why, "its \"data\" chunk is empty");
    wave.Samples.resize(dataChunk.size);
  } catch (const std::bad_alloc&) {
    return Fail(why, "there is not enough memory for it");
  }
  if (!reader.Read(wave.Samples.data(), dataChunk.size)) return Fail(why, "it cannot be read");
  wave.DataLength = dataChunk.size;
  return wave;
}

namespace {

std::unique_ptr<std::FILE, FileCloser> OpenForReading(const std::string& fileName,
                                                      std::string* why) {
  int fd = OpenRegularFile(fileName, O_RDONLY, why);
  if (fd < 0) return nullptr;
  std::unique_ptr<std::FILE, FileCloser> file(fdopen(fd, "rb"));
  if (!file) {
    *why = std::strerror(errno);
    close(fd);
  }
  return file;
}

}  // namespace

std::optional<WaveData> LoadWaveFile(const std::string& fileName, std::string* why) {
  if (fileName.empty()) return Fail(why, "no file is named");
  std::string reason;
  std::unique_ptr<std::FILE, FileCloser> file = OpenForReading(fileName, &reason);
  if (!file) return Fail(why, reason);
  return ReadWaveFile(file.get(), why);
}
