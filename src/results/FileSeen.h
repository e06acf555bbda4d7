#pragma once
// What a reader of a growing pool file keeps of it at its last read, to tell bytes appended
// since from a file that was replaced, cut or rewritten in place.
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>

namespace results {

struct FileSeen {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;  // size and change time at the last read
  timespec change{};
  std::string tail;  // the bytes just before the read position (TailBefore)
};

// Whether what lies before `offset` in the open file `fd`, now `status`, may no longer be
// what was read there: another file, shorter than that, changed without growing, or other
// bytes just before `offset`.
bool ChangedSince(const FileSeen& seen, int fd, const struct stat& status, std::uint64_t offset);

// The bytes just before `offset` (at most 64); empty when they cannot be read.
std::string TailBefore(int fd, std::uint64_t offset);

}  // namespace results
