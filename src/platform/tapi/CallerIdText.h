#pragma once
// What any kind of line passes on as a caller ID: printable text of a bounded length, since
// it goes into the activity log and, with the vote, into the pool file.
#include <cstddef>
#include <string>
#include <string_view>

namespace tapi {

inline constexpr std::size_t kMaxCallerIdLength = 64;

// `text` without control characters, at most kMaxCallerIdLength bytes.
std::string PrintableCallerId(std::string_view text);

}  // namespace tapi
