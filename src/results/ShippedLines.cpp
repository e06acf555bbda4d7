#include "results/ShippedLines.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "results/FileBytes.h"
#include "results/PoolSource.h"

namespace results {

namespace {

constexpr std::size_t kChunkBytes = 1 << 20;
constexpr std::size_t kSmallestChunkBytes = 4096;

}  // namespace

std::uint64_t Digest(std::uint64_t digest, std::string_view bytes) {
  for (char byte : bytes) {
    digest ^= static_cast<unsigned char>(byte);
    digest *= 0x100000001b3ULL;
  }
  return digest;
}

std::optional<LinesRead> ReadShippedLines(int fd, std::uint64_t offset, std::uint64_t digest,
                                          std::size_t most, std::string* problem) {
  LinesRead read;
  read.end = offset;
  read.digest = digest;
  // Sized for what is new, so that a look at a file that did not grow costs no large buffer.
  struct stat status;
  std::uint64_t size = ::fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  std::vector<char> chunk(std::clamp<std::uint64_t>(size > offset ? size - offset : 0,
                                                    kSmallestChunkBytes, kChunkBytes));
  std::string carry;  // the line so far, up to one byte above the longest line kept
  std::uint64_t running = digest;
  std::uint64_t position = offset;
  while (read.lines.size() < most) {
    ssize_t got = ReadAt(fd, chunk.data(), chunk.size(), position);
    if (got < 0) {
      *problem = std::strerror(errno);
      return std::nullopt;
    }
    if (got == 0) break;
    const char* end = chunk.data() + got;
    const char* start = chunk.data();
    while (start < end && read.lines.size() < most) {
      const char* lf = static_cast<const char*>(std::memchr(start, '\n', end - start));
      const char* stop = lf ? lf + 1 : end;
      std::string_view piece(start, static_cast<std::size_t>(stop - start));
      running = Digest(running, piece);
      if (carry.size() <= PoolSource::kMaxLineBytes) {
        carry.append(piece.substr(0, PoolSource::kMaxLineBytes + 2 - carry.size()));
      }
      position += piece.size();
      start = stop;
      if (!lf) break;
      ShippedLine line;
      line.offset = read.end;
      line.length = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(position - read.end, std::numeric_limits<std::uint32_t>::max()));
      std::string_view text(carry);
      text.remove_suffix(1);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      line.overlong = position - read.end > PoolSource::kMaxLineBytes + 2 ||
                      text.size() > PoolSource::kMaxLineBytes;
      if (!line.overlong) line.text = text;
      line.digest = running;
      read.lines.push_back(std::move(line));
      read.end = position;
      read.digest = running;
      carry.clear();
    }
  }
  read.more = read.lines.size() >= most;
  return read;
}

std::optional<std::uint64_t> DigestOfStart(int fd, std::uint64_t size) {
  std::vector<char> chunk(std::clamp<std::uint64_t>(size, kSmallestChunkBytes, kChunkBytes));
  std::uint64_t digest = kDigestStart;
  for (std::uint64_t at = 0; at < size;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
    ssize_t got = ReadAt(fd, chunk.data(), want, at);
    if (got != static_cast<ssize_t>(want)) return std::nullopt;
    digest = Digest(digest, std::string_view(chunk.data(), want));
    at += want;
  }
  return digest;
}

}  // namespace results
