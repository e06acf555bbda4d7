#include "results/PoolEntry.h"

#include <cstring>

namespace results {

std::optional<PoolEntry> ParsePoolEntry(std::string_view line) {
  if (line.size() < 2) return std::nullopt;
  char digit = line.back();
  if (line[line.size() - 2] != ',' || digit < '0' || digit > '9') return std::nullopt;
  std::string_view callerId = line.substr(0, line.size() - 2);
  // A second comma or a stray CR means the line is not what the monitor wrote.
  if (std::memchr(callerId.data(), ',', callerId.size()) != nullptr ||
      std::memchr(callerId.data(), '\r', callerId.size()) != nullptr) {
    return std::nullopt;
  }
  return PoolEntry{callerId, digit - '0'};
}

}  // namespace results
