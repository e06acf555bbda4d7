#include "telephony/PoolFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/FileWrites.h"
#include "platform/files/RegularFile.h"

namespace {

// Callers' numbers are personal data: the pool is for its owner and group alone.
constexpr mode_t kPoolMode = 0640;

// A file made by hand or by an older version may be readable by anyone; it is tightened when a
// vote is written, never loosened. One that is not ours stays as it is, and takes the vote.
void KeepPrivate(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return;
  const mode_t mode = status.st_mode & 07777;
  if ((mode & ~kPoolMode) != 0) (void)::fchmod(fd, mode & kPoolMode);
}

}  // namespace

bool AppendPoolEntry(const std::string& path, const std::string& entry, std::string* why) {
  if (path.empty()) {
    *why = "no pool file is set";
    return false;
  }
  int fd = OpenRegularFile(path, O_WRONLY | O_APPEND, why);
  bool created = false;
  if (fd < 0 && errno == ENOENT) {
    fd = OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, why, kPoolMode);
    created = fd >= 0;
  }
  if (fd < 0) return false;
  KeepPrivate(fd);
  bool written = WriteAll(fd, entry) && ::fdatasync(fd) == 0;
  if (!written) *why = std::strerror(errno);
  if (::close(fd) != 0 && written) {
    *why = std::strerror(errno);
    written = false;
  }
  if (written && created) SyncFolderOf(path);  // a new file's name must reach the disk too
  return written;
}
