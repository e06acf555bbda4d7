#include "platform/files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string FileKindName(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no regular file";
}

namespace {

std::string NotRegular(mode_t mode) {
  return "it is " + FileKindName(mode) + ", not a regular file";
}

}  // namespace

int OpenRegularFile(const std::string& path, int flags, std::string* why, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  struct stat status {};
  if (fd < 0) {
    // A named pipe nobody reads refuses a writer with ENXIO, which says nothing to an operator.
    int error = errno;
    bool wrongKind =
        error != ENOENT && ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
    *why = wrongKind ? NotRegular(status.st_mode) : std::strerror(error);
    errno = error;
    return -1;
  }
  int error = EINVAL;  // what errno says for a file of the wrong kind
  if (::fstat(fd, &status) != 0) {
    error = errno;
    *why = std::strerror(error);
  } else if (!S_ISREG(status.st_mode)) {
    *why = NotRegular(status.st_mode);
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = errno;
    *why = std::strerror(error);
  } else {
    return fd;
  }
  ::close(fd);
  errno = error;
  return -1;
}

FileContent ReadRegularFile(const std::string& path) {
  FileContent file;
  int fd = OpenRegularFile(path, O_RDONLY, &file.why);
  if (fd < 0) {
    file.state = errno == ENOENT ? FileContent::State::Missing : FileContent::State::Unreadable;
    return file;
  }
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.why = std::strerror(errno);
      file.content.clear();
      file.state = FileContent::State::Unreadable;
      break;
    }
    if (n == 0) {
      file.state = FileContent::State::Read;
      break;
    }
    file.content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return file;
}
