#include "support/WaveFileBuilder.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace wavefile {

void PutLE16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLE32(Bytes& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

namespace {

void PutId(Bytes& bytes, const std::string& id) {
  if (id.size() != 4) throw std::invalid_argument("chunk ids have four characters");
  bytes.insert(bytes.end(), id.begin(), id.end());
}

}  // namespace

Bytes Chunk(const std::string& id, const Bytes& data, bool pad) {
  Bytes chunk = ChunkClaiming(id, static_cast<std::uint32_t>(data.size()), data);
  if (pad && data.size() % 2 == 1) chunk.push_back(0);
  return chunk;
}

Bytes ChunkClaiming(const std::string& id, std::uint32_t size, const Bytes& data) {
  Bytes chunk;
  PutId(chunk, id);
  PutLE32(chunk, size);
  chunk.insert(chunk.end(), data.begin(), data.end());
  return chunk;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Riff(const std::string& form, const std::vector<Bytes>& chunks) {
  Bytes body;
  PutId(body, form);
  Bytes rest = Concat(chunks);
  body.insert(body.end(), rest.begin(), rest.end());
  Bytes riff;
  PutId(riff, "RIFF");
  PutLE32(riff, static_cast<std::uint32_t>(body.size()));
  riff.insert(riff.end(), body.begin(), body.end());
  return riff;
}

Bytes FormatRecord(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                   std::uint16_t bitsPerSample, std::uint16_t blockAlign) {
  Bytes format;
  PutLE16(format, tag);
  PutLE16(format, channels);
  PutLE32(format, rate);
  PutLE32(format, rate * blockAlign);
  PutLE16(format, blockAlign);
  PutLE16(format, bitsPerSample);
  return format;
}

Bytes SimpleFormat(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                   std::uint16_t bitsPerSample) {
  return FormatRecord(tag, channels, rate, bitsPerSample,
                      static_cast<std::uint16_t>(channels * bitsPerSample / 8));
}

Bytes ExtensibleFormat(std::uint16_t subformatTag, std::uint16_t channels, std::uint32_t rate,
                       std::uint16_t containerBits, std::uint16_t validBits) {
  Bytes format = FormatRecord(0xFFFE, channels, rate, containerBits,
                              static_cast<std::uint16_t>(channels * containerBits / 8));
  PutLE16(format, 22);
  PutLE16(format, validBits);
  PutLE32(format, 0);  // no speaker positions
  PutLE32(format, subformatTag);
  const std::uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  format.insert(format.end(), tail, tail + sizeof tail);
  return format;
}

Bytes WaveFile(const Bytes& format, const Bytes& samples) {
  return Riff("WAVE", {Chunk("fmt ", format), Chunk("data", samples)});
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Path(const std::string& name) const { return (path_ / name).string(); }

std::string TempDir::Write(const std::string& name, const Bytes& bytes) const {
  std::string path = Path(name);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

}  // namespace wavefile
