#include "platform/ini/TIniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/FileWrites.h"
#include "platform/files/RegularFile.h"
#include "platform/ini/IniText.h"

namespace {

constexpr int kMostLinks = 40;  // as many as the kernel follows

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// The file a chain of symbolic links ends at, which need not exist yet; `path` itself when
// it is no link.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < kMostLinks; ++hop) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::string target(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return path;
    target.resize(static_cast<size_t>(n));
    path = target.front() == '/' ? target : FolderOf(path) + target;
  }
  return path;
}

bool Fail(std::string* why, std::string reason) {
  *why = std::move(reason);
  return false;
}

bool WriteInPlace(int fd, const std::string& content, std::string* why) {
  if (!WriteAll(fd, content) || ::ftruncate(fd, static_cast<off_t>(content.size())) != 0 ||
      ::fsync(fd) != 0) {
    return Fail(why, std::strerror(errno));
  }
  return true;
}

// A new file beside the old one, renamed over it, so a reader or a crash never meets half a
// file; it gets the old file's owner, group and mode first. When the folder takes no new
// file, the new file cannot have the old one's owner, or the old one is a mount point, the
// old file is written in place.
bool ReplaceFile(const std::string& path, const std::string& content, std::string* why) {
  struct stat old {};
  const bool existed = ::stat(path.c_str(), &old) == 0;
  int inPlace = -1;
  if (existed) {
    // Read-only for root as well: whoever made it so meant it.
    if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return Fail(why, "it is read-only");
    inPlace = OpenRegularFile(path, O_WRONLY, why);
    if (inPlace < 0) return false;
  }
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  bool sameOwner = !existed;
  if (fd >= 0 && existed) {
    struct stat fresh {};
    sameOwner =
        ::fstat(fd, &fresh) == 0 && ((fresh.st_uid == old.st_uid && fresh.st_gid == old.st_gid) ||
                                     ::fchown(fd, old.st_uid, old.st_gid) == 0);
  }
  if (fd >= 0 && sameOwner) {
    ::fchmod(fd, existed ? (old.st_mode & 07777) : 0644);
    bool written = WriteAll(fd, content) && ::fsync(fd) == 0;
    int error = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
      written = false;
      error = errno;
    }
    if (written) {
      if (::rename(temporary.c_str(), path.c_str()) == 0) {
        SyncFolderOf(path);
        if (inPlace >= 0) ::close(inPlace);
        return true;
      }
      error = errno;
    }
    ::unlink(temporary.c_str());
    // A file mounted over its name (a container's bind mount) takes no rename, only a write.
    if (written && error == EBUSY && inPlace >= 0) {
      bool inPlaceWritten = WriteInPlace(inPlace, content, why);
      ::close(inPlace);
      return inPlaceWritten;
    }
    if (inPlace >= 0) ::close(inPlace);
    return Fail(why, std::strerror(error));
  }
  if (fd >= 0) {
    ::close(fd);
    ::unlink(temporary.c_str());
  }
  if (inPlace < 0) return Fail(why, std::strerror(errno));
  bool written = WriteInPlace(inPlace, content, why);
  ::close(inPlace);
  return written;
}

// The lines of a file that could be read; none for one that is missing or cannot be.
std::vector<IniLine> LinesOf(const std::string& path) {
  FileContent file = ReadRegularFile(path);
  TakeByteOrderMark(file.content);
  return SplitIniLines(file.content);
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
  auto value = FindIniValue(LinesOf(fileName_), Section, Ident);
  return value ? *value : Default;
}

std::vector<std::string> TIniFile::ReadSections() const {
  return ListIniSections(LinesOf(fileName_));
}

std::vector<std::string> TIniFile::ReadSection(const std::string& Section) const {
  return ListIniKeys(LinesOf(fileName_), Section);
}

bool TIniFile::Readable(std::string* why) const {
  FileContent file = ReadRegularFile(fileName_);
  if (file.state != FileContent::State::Unreadable) return true;
  *why = file.why;
  return false;
}

bool TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
  const std::string target = FollowLinks(fileName_);
  FileContent file = ReadRegularFile(target);
  // Writing what could not be read would put a file of one key in the place of the old one.
  if (file.state == FileContent::State::Unreadable) {
    writeFailure_ = "it cannot be read: " + file.why;
    return false;
  }
  std::string mark = TakeByteOrderMark(file.content);
  std::vector<IniLine> lines = SplitIniLines(file.content);
  SetIniValue(lines, Section, Ident, Value);
  std::string why;
  if (!ReplaceFile(target, mark + JoinIniLines(lines), &why)) {
    writeFailure_ = "it cannot be written: " + why;
    return false;
  }
  writeFailure_.clear();
  return true;
}
