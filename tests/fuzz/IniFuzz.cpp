// Hand-edited settings and lines.ini files: any bytes must read and write back without a
// crash, and a write must change nothing but the key it writes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ini/IniText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string content(reinterpret_cast<const char*>(data), size);
  auto lines = SplitIniLines(content);
  if (JoinIniLines(lines) != content) std::abort();
  for (const auto& section : ListIniSections(lines)) {
    for (const auto& key : ListIniKeys(lines, section)) FindIniValue(lines, section, key);
  }
  SetIniValue(lines, "main", "device", "7");
  auto value = FindIniValue(lines, "main", "device");
  if (!value || *value != "7") std::abort();
  return 0;
}
