#include "telephony/PoolFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/FileWrites.h"

bool AppendPoolEntry(const std::string& path, const std::string& entry) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  bool created = false;
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    created = fd >= 0;
  }
  if (fd < 0) return false;
  bool written = WriteAll(fd, entry) && ::fdatasync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (written && created) SyncFolderOf(path);  // a new file's name must reach the disk too
  return written;
}
