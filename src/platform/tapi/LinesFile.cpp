#include "platform/tapi/LinesFile.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <set>

#include "platform/files/ExecutablePath.h"
#include "platform/ini/TIniFile.h"

namespace tapi {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string DefaultLinesFilePath() { return ExecutableFolder() + "lines.ini"; }

std::optional<std::vector<std::optional<LineSection>>> ReadLinesFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
    return std::vector<std::optional<LineSection>>{LineSection{"Line", {{"type", "sip"}}}};
  }
  // The INI store reads an unreadable file as an empty one; that must not pass for "no lines".
  TIniFile ini(path);
  std::string why;
  if (!ini.Readable(&why)) {
    std::fprintf(stderr, "telephony: %s cannot be read: %s\n", path.c_str(), why.c_str());
    return std::nullopt;
  }
  std::vector<std::optional<LineSection>> lines;
  std::set<std::string> seen;
  for (const std::string& name : ini.ReadSections()) {
    if (!seen.insert(Lower(name)).second) {
      std::fprintf(stderr,
                   "telephony: %s: section [%s] appears again, so line %zu cannot be opened\n",
                   path.c_str(), name.c_str(), lines.size());
      lines.emplace_back(std::nullopt);
      continue;
    }
    LineSection section{name, {}};
    for (const std::string& key : ini.ReadSection(name)) {
      section.keys.emplace(Lower(key), ini.ReadString(name, key, ""));
    }
    lines.emplace_back(std::move(section));
  }
  return lines;
}

}  // namespace tapi
