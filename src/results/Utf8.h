#pragma once
// UTF-8 as the results' texts need it: pool paths in JSON, and the options' names.
#include <cstddef>
#include <string_view>

namespace results {

// The length of the UTF-8 sequence that starts `text`, or 0 when it does not start one of
// two bytes or more (an ASCII byte included).
std::size_t Utf8Length(std::string_view text);

}  // namespace results
