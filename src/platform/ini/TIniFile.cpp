#include "platform/ini/TIniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/files/FileWrites.h"
#include "platform/ini/IniText.h"

namespace {

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A new file beside the old one, renamed over it, so a reader or a crash never meets half a
// file. A folder that takes no new file, while the file itself is writable, gets the write
// in place instead.
bool ReplaceFile(const std::string& path, const std::string& content) {
  struct stat old {};
  bool existed = ::stat(path.c_str(), &old) == 0;
  std::string tmpl = path + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd >= 0) {
    ::fchmod(fd, existed ? (old.st_mode & 07777) : 0644);
    bool written = WriteAll(fd, content) && ::fsync(fd) == 0;
    written = (::close(fd) == 0) && written;
    if (written && ::rename(tmpl.c_str(), path.c_str()) == 0) {
      SyncFolderOf(path);
      return true;
    }
    ::unlink(tmpl.c_str());
    if (written) return false;
  }
  if (!existed) return false;
  fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  bool written = WriteAll(fd, content) && ::fsync(fd) == 0;
  return (::close(fd) == 0) && written;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
  auto content = ReadWhole(fileName_);
  if (!content) return Default;
  auto value = FindIniValue(SplitIniLines(*content), Section, Ident);
  return value ? *value : Default;
}

std::vector<std::string> TIniFile::ReadSections() const {
  return ListIniSections(SplitIniLines(ReadWhole(fileName_).value_or("")));
}

std::vector<std::string> TIniFile::ReadSection(const std::string& Section) const {
  return ListIniKeys(SplitIniLines(ReadWhole(fileName_).value_or("")), Section);
}

bool TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
  std::vector<IniLine> lines = SplitIniLines(ReadWhole(fileName_).value_or(""));
  SetIniValue(lines, Section, Ident, Value);
  return ReplaceFile(fileName_, JoinIniLines(lines));
}
