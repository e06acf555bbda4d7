#pragma once
// One line of a pool file, as the line monitor writes it: the caller ID, a comma and the
// pressed digit. The caller ID holds no comma (the monitor keeps commas out of it) and may
// be empty.
#include <optional>
#include <string_view>

namespace results {

struct PoolEntry {
  std::string_view callerId;
  int digit = 0;  // 0 to 9
};

// `line` without its line end (the LF, and the CR before it when there is one). Anything
// other than "callerid,digit" is unreadable: nullopt.
std::optional<PoolEntry> ParsePoolEntry(std::string_view line);

}  // namespace results
