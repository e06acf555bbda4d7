#pragma once
// Builds WAVE files byte by byte for tests: chunks, RIFF forms, format records, and a
// temporary folder to write them to.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace wavefile {

using Bytes = std::vector<std::uint8_t>;

void PutLE16(Bytes& bytes, std::uint16_t value);
void PutLE32(Bytes& bytes, std::uint32_t value);

// id (four characters), size, data and, when `pad` and the size is odd, a pad byte.
Bytes Chunk(const std::string& id, const Bytes& data, bool pad = true);
// A chunk header claiming `size` bytes, followed by only `data`.
Bytes ChunkClaiming(const std::string& id, std::uint32_t size, const Bytes& data);
// "RIFF", the size of what follows, the form type and the chunks.
Bytes Riff(const std::string& form, const std::vector<Bytes>& chunks);
Bytes Concat(const std::vector<Bytes>& parts);

// The 16 bytes of a WAVEFORMATEX without cbSize; append cbSize and extra bytes as needed.
Bytes FormatRecord(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                   std::uint16_t bitsPerSample, std::uint16_t blockAlign);
// A PCM or other simple format record with its consistent block align.
Bytes SimpleFormat(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                   std::uint16_t bitsPerSample);
// WAVE_FORMAT_EXTENSIBLE with a subformat tag (1 PCM, 3 float): 40 bytes.
Bytes ExtensibleFormat(std::uint16_t subformatTag, std::uint16_t channels, std::uint32_t rate,
                       std::uint16_t containerBits, std::uint16_t validBits);
// A whole file: RIFF WAVE with "fmt " and "data".
Bytes WaveFile(const Bytes& format, const Bytes& samples);

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const;
  std::string Write(const std::string& name, const Bytes& bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace wavefile
