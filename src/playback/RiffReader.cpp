#include "playback/RiffReader.h"

#include <sys/types.h>

namespace {

constexpr FourCC kRiff = MakeFourCC("RIFF");
constexpr std::uint64_t kHeaderBytes = 8;

std::uint32_t LittleEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t PaddedEnd(const RiffChunk& chunk) {
  return chunk.dataOffset + chunk.size + (chunk.size & 1u);
}

}  // namespace

RiffReader::RiffReader(std::FILE* file) : file_(file) {
  if (file_ == nullptr || fseeko(file_, 0, SEEK_END) != 0) return;
  off_t size = ftello(file_);
  if (size < 0 || fseeko(file_, 0, SEEK_SET) != 0) return;
  fileSize_ = static_cast<std::uint64_t>(size);
  usable_ = true;
}

bool RiffReader::SeekTo(std::uint64_t offset) {
  if (offset > fileSize_) return false;
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  position_ = offset;
  return true;
}

bool RiffReader::ReadHeader(std::uint64_t limit, RiffChunk& chunk) {
  if (position_ + kHeaderBytes > limit) return false;
  unsigned char header[kHeaderBytes];
  if (!Read(header, kHeaderBytes)) return false;
  chunk.id = LittleEndian32(header);
  chunk.size = LittleEndian32(header + 4);
  chunk.dataOffset = position_;
  chunk.formType = 0;
  return true;
}

// A chunk whose data would run past `limit` (its parent's end, or the file's) is broken,
// and so is the search for it.
bool RiffReader::Fits(const RiffChunk& chunk, std::uint64_t limit) {
  return chunk.dataOffset + chunk.size <= limit;
}

bool RiffReader::FindForm(FourCC form, RiffChunk& riff) {
  if (!usable_ || !SeekTo(0)) return false;
  for (;;) {
    RiffChunk chunk;
    if (!ReadHeader(fileSize_, chunk)) return false;
    if (chunk.id == kRiff && !Fits(chunk, fileSize_)) {
      // Streaming writers leave a form size they could not know yet, and a cut last chunk or
      // a missing pad byte leave one that runs past the end: the form then ends with the
      // file. Its chunks are held to that end all the same.
      chunk.size = static_cast<std::uint32_t>(fileSize_ - chunk.dataOffset);
    }
    if (!Fits(chunk, fileSize_)) return false;
    if (chunk.id == kRiff && chunk.size >= 4) {
      unsigned char type[4];
      if (!Read(type, sizeof type)) return false;
      chunk.formType = LittleEndian32(type);
      if (chunk.formType == form) {
        riff = chunk;
        return true;
      }
    }
    if (!SeekTo(PaddedEnd(chunk))) return false;
  }
}

bool RiffReader::FindChunk(FourCC id, const RiffChunk& parent, RiffChunk& chunk) {
  if (!usable_) return false;
  const std::uint64_t parentEnd = parent.dataOffset + parent.size;
  overran_ = false;
  for (;;) {
    if (!ReadHeader(parentEnd, chunk)) return false;
    if (!Fits(chunk, parentEnd)) {
      overrun_ = chunk;
      overran_ = true;
      return false;
    }
    if (chunk.id == id) return true;
    if (!SeekTo(PaddedEnd(chunk))) return false;
  }
}

bool RiffReader::Read(void* buffer, std::uint32_t bytes) {
  if (!usable_ || position_ + bytes > fileSize_) return false;
  std::size_t got = std::fread(buffer, 1, bytes, file_);
  position_ += got;
  return got == bytes;
}

bool RiffReader::Ascend(const RiffChunk& chunk) {
  if (!usable_) return false;
  // A pad byte missing at the very end of the file is no loss.
  std::uint64_t end = PaddedEnd(chunk);
  return SeekTo(end <= fileSize_ ? end : fileSize_);
}
