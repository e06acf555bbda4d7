#include "platform/files/ExecutablePath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

bool SameFile(const char* a, const char* b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::string ReadExecutableLink() {
  std::string text(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", text.data(), text.size());
  if (n <= 0 || static_cast<size_t>(n) >= text.size()) return {};
  text.resize(static_cast<size_t>(n));
  return ExecutablePathFromLink(text, SameFile(text.c_str(), "/proc/self/exe"));
}

// Read before main: by the time a settings pass asks, the file may have been replaced.
[[maybe_unused]] const std::string& startUpPath = ExecutablePath();

}  // namespace

std::string ExecutablePathFromLink(const std::string& linkText, bool linkTextIsTheExecutable) {
  std::string_view text = linkText;
  if (!linkTextIsTheExecutable && text.ends_with(kDeletedMark)) {
    text.remove_suffix(kDeletedMark.size());
  }
  return std::string(text);
}

const std::string& ExecutablePath() {
  static const std::string path = ReadExecutableLink();
  return path;
}

std::string ExecutableFolder() {
  std::string path = ExecutablePath();
  return path.substr(0, path.rfind('/') + 1);
}
