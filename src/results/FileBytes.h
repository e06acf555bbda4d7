#pragma once
// Reading a pool file's bytes at a position, for the readers of the results.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace results {

// Without blocking: a named pipe nobody writes to would hold the open for ever, and it is no
// pool file anyway. Reads of a regular file never wait.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `size` bytes at `offset`, going on after interruptions; fewer only at the
// file's end; -1 on an error.
ssize_t ReadAt(int fd, char* data, std::size_t size, std::uint64_t offset);

}  // namespace results
