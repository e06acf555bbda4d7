#include "results/PoolSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "results/FileBytes.h"

namespace results {

namespace {

constexpr std::size_t kChunkBytes = 1 << 20;
constexpr std::size_t kSmallestChunkBytes = 4096;

}  // namespace

bool PoolSource::Rewritten() {
  if (!known_) return false;
  OpenFile file(path_);
  struct stat status;
  if (file.Fd() < 0 || ::fstat(file.Fd(), &status) != 0) return errno == ENOENT;
  return ChangedSince(seen_, file.Fd(), status, offset_);
}

bool PoolSource::SameAs(const EntrySource& other) const {
  const auto* file = dynamic_cast<const PoolSource*>(&other);
  struct stat mine, theirs;
  return file && ::stat(path_.c_str(), &mine) == 0 && ::stat(file->path_.c_str(), &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

void PoolSource::Forget() {
  offset_ = 0;
  known_ = false;
  seen_ = {};
  skippingOverlong_ = false;
}

bool PoolSource::Read(const SourceLines& lines) {
  setAside_ = false;
  OpenFile file(path_);
  struct stat status;
  if (file.Fd() < 0 || ::fstat(file.Fd(), &status) != 0) {
    problem_ = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    problem_ = "not a regular file";
    return false;
  }
  if (!known_) {
    known_ = true;
    seen_.device = status.st_dev;
    seen_.inode = status.st_ino;
  }
  seen_.size = static_cast<std::uint64_t>(status.st_size);
  seen_.change = status.st_ctim;
  bool read = ReadFrom(file.Fd(), static_cast<std::uint64_t>(status.st_size), lines);
  if (read) seen_.tail = TailBefore(file.Fd(), offset_);
  return read;
}

bool PoolSource::ReadFrom(int fd, std::uint64_t size, const SourceLines& lines) {
  // Sized for what is new, so following a file costs no large buffer per look; a file that
  // grows while it is read is read on in chunks of this size.
  std::uint64_t news = size > offset_ ? size - offset_ : 0;
  std::vector<char> chunk(std::clamp<std::uint64_t>(news, kSmallestChunkBytes, kChunkBytes));
  std::string carry;  // the start of a line that goes on in the next chunk
  std::uint64_t position = offset_;
  for (;;) {
    ssize_t got = ReadAt(fd, chunk.data(), chunk.size(), position);
    if (got < 0) {
      problem_ = std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    const char* data = chunk.data();
    const char* end = data + got;
    position += static_cast<std::uint64_t>(got);
    for (const char* start = data; start < end;) {
      const char* lf = static_cast<const char*>(std::memchr(start, '\n', end - start));
      if (lf == nullptr) {
        if (!skippingOverlong_) carry.append(start, end);
        if (carry.size() > kMaxLineBytes) {
          lines.overlong();
          carry.clear();
          skippingOverlong_ = true;
        }
        break;
      }
      std::uint64_t lineEnd = position - static_cast<std::uint64_t>(end - lf) + 1;
      if (skippingOverlong_) {
        skippingOverlong_ = false;
      } else {
        std::string_view line;
        if (carry.empty()) {
          line = std::string_view(start, static_cast<std::size_t>(lf - start));
        } else {
          carry.append(start, lf);
          line = carry;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxLineBytes) {
          lines.overlong();
        } else {
          lines.complete(line);
        }
        carry.clear();
      }
      offset_ = lineEnd;
      start = lf + 1;
    }
  }
  // An overlong line still being written is not read again; the rest of it is skipped.
  if (skippingOverlong_) offset_ = position;
  problem_.clear();
  return true;
}

}  // namespace results
