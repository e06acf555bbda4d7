#include "telephony/PoolFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/FileWrites.h"
#include "platform/files/RegularFile.h"

bool AppendPoolEntry(const std::string& path, const std::string& entry, std::string* why) {
  if (path.empty()) {
    *why = "no pool file is set";
    return false;
  }
  int fd = OpenRegularFile(path, O_WRONLY | O_APPEND, why);
  bool created = false;
  if (fd < 0 && errno == ENOENT) {
    fd = OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, why);
    created = fd >= 0;
  }
  if (fd < 0) return false;
  bool written = WriteAll(fd, entry) && ::fdatasync(fd) == 0;
  if (!written) *why = std::strerror(errno);
  if (::close(fd) != 0 && written) {
    *why = std::strerror(errno);
    written = false;
  }
  if (written && created) SyncFolderOf(path);  // a new file's name must reach the disk too
  return written;
}
