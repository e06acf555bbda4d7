#pragma once
// The complete lines of a pool file from a byte offset on, each with where it starts, how
// many bytes it takes (its line end included) and a digest of the file from its start to
// the line's end, for the shipper. A line without its line end is left for later; a line
// above PoolSource::kMaxLineBytes comes once its end has arrived, without its text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace results {

// FNV-1a, 64 bits: a digest that goes on from where it stopped, so the digest of a file's
// first N bytes is kept while only the new bytes are read.
inline constexpr std::uint64_t kDigestStart = 0xcbf29ce484222325ULL;
std::uint64_t Digest(std::uint64_t digest, std::string_view bytes);

struct ShippedLine {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;  // with the line end
  std::string text;          // without the line end; empty for an overlong line
  bool overlong = false;
  std::uint64_t digest = 0;  // of the file's bytes up to the end of this line
};

struct LinesRead {
  std::vector<ShippedLine> lines;
  std::uint64_t end = 0;     // just after the last complete line
  std::uint64_t digest = 0;  // of the bytes up to `end`
  bool more = false;         // stopped at `most`: complete lines may follow
};

// Up to `most` lines from `offset`, whose first bytes have the digest `digest`. Nothing when
// the file cannot be read (`problem` says why).
std::optional<LinesRead> ReadShippedLines(int fd, std::uint64_t offset, std::uint64_t digest,
                                          std::size_t most, std::string* problem);

// The digest of the file's first `size` bytes; nothing when it holds fewer.
std::optional<std::uint64_t> DigestOfStart(int fd, std::uint64_t size);

}  // namespace results
