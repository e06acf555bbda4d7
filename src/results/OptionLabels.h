#pragma once
// The names an operator gives the options ("Yes", "No", "Don't know"), read from a labels
// file: one line per named option, "DIGIT=NAME", in UTF-8. Blank lines and lines that start
// with '#' are skipped; an option without a line is shown by its digit.
#include <array>
#include <string>
#include <string_view>

namespace results {

using OptionLabels = std::array<std::string, 10>;  // by digit; "" for none

// False, with the line and what is wrong with it in `error`, for a text that is not such a
// file: a name is any UTF-8 text but control characters, which a terminal would obey.
bool ParseOptionLabels(std::string_view text, OptionLabels* labels, std::string* error);
bool ReadOptionLabels(const std::string& path, OptionLabels* labels, std::string* error);

}  // namespace results
