#include "results/FileSeen.h"

#include <algorithm>

#include "results/FileBytes.h"

namespace results {

namespace {

constexpr std::size_t kTailBytes = 64;

}  // namespace

bool ChangedSince(const FileSeen& seen, int fd, const struct stat& status, std::uint64_t offset) {
  if (status.st_dev != seen.device || status.st_ino != seen.inode) return true;
  auto size = static_cast<std::uint64_t>(status.st_size);
  if (size < offset) return true;
  // Appending changes the size too; a change that left it alone rewrote what was there. A
  // change of mode or owner reads as one as well, which costs a recount and nothing else.
  if (size == seen.size && (status.st_ctim.tv_sec != seen.change.tv_sec ||
                            status.st_ctim.tv_nsec != seen.change.tv_nsec)) {
    return true;
  }
  return TailBefore(fd, offset) != seen.tail;
}

std::string TailBefore(int fd, std::uint64_t offset) {
  std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(offset, kTailBytes));
  std::string tail(size, '\0');
  if (ReadAt(fd, tail.data(), size, offset - size) != static_cast<ssize_t>(size)) tail.clear();
  return tail;
}

}  // namespace results
