#pragma once
// What README.md quotes of the program's own words, so that a test can hold the program's
// output to what an operator is told to look for.
#include <string>
#include <vector>

// Every `inline code` text of README.md (outside code blocks) that contains `fragment`,
// with a line break inside it read as one blank.
std::vector<std::string> ReadmeQuotes(const std::string& fragment);

// Whether `line` is what `quote` shows: "..." in the quote stands for any text, and a
// number for any number (the README's examples use values of their own).
bool MatchesQuote(const std::string& quote, const std::string& line);
