#pragma once
// Walks the chunks of a RIFF file: find a form at the top level, find a chunk inside a
// parent from the current position, read a chunk's data, move behind a chunk. Every chunk it
// finds lies wholly inside its parent and inside the file, so no size it hands out can make
// a reader allocate more than the file holds; a form that claims more than the file holds
// ends with the file.
#include <cstdint>
#include <cstdio>

using FourCC = std::uint32_t;

constexpr FourCC MakeFourCC(const char (&id)[5]) {
  return static_cast<FourCC>(static_cast<unsigned char>(id[0])) |
         static_cast<FourCC>(static_cast<unsigned char>(id[1])) << 8 |
         static_cast<FourCC>(static_cast<unsigned char>(id[2])) << 16 |
         static_cast<FourCC>(static_cast<unsigned char>(id[3])) << 24;
}

struct RiffChunk {
  FourCC id = 0;
  std::uint32_t size = 0;        // bytes of data, the pad byte not counted
  std::uint64_t dataOffset = 0;  // where the data starts in the file
  FourCC formType = 0;           // RIFF chunks only
};

class RiffReader {
 public:
  // The file stays the caller's; it must be open for binary reading.
  explicit RiffReader(std::FILE* file);

  // From the start of the file, the first top-level RIFF chunk of form type `form`; the
  // position is then at its first sub-chunk. A size running past the end of the file is
  // taken as reaching to it.
  bool FindForm(FourCC form, RiffChunk& riff);
  // From the current position, the first chunk `id` inside `parent`; the position is then
  // at its data.
  bool FindChunk(FourCC id, const RiffChunk& parent, RiffChunk& chunk);
  // The chunk that ended the last search of FindChunk by claiming more than its parent
  // holds; null when that search ran out of chunks instead, or found its chunk.
  const RiffChunk* Overrun() const { return overran_ ? &overrun_ : nullptr; }
  // Reads exactly `bytes` from the current position.
  bool Read(void* buffer, std::uint32_t bytes);
  // Moves behind `chunk` and its pad byte.
  bool Ascend(const RiffChunk& chunk);

 private:
  bool ReadHeader(std::uint64_t limit, RiffChunk& chunk);
  static bool Fits(const RiffChunk& chunk, std::uint64_t limit);
  bool SeekTo(std::uint64_t offset);

  std::FILE* file_;
  std::uint64_t fileSize_ = 0;
  std::uint64_t position_ = 0;
  bool usable_ = false;
  RiffChunk overrun_;
  bool overran_ = false;
};
