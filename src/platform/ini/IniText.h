#pragma once
// The INI file's text as lines, each with the line end it had, so a write can give back
// every untouched byte as it was.
#include <optional>
#include <string>
#include <vector>

struct IniLine {
  std::string text;
  std::string end;  // "\r\n", "\n", or "" for a last line without one
};

// Removes a leading UTF-8 byte-order mark, which some editors write, from `content` and
// gives it back ("" when there is none), so a write can put it back in front.
std::string TakeByteOrderMark(std::string& content);

std::vector<IniLine> SplitIniLines(const std::string& content);
std::string JoinIniLines(const std::vector<IniLine>& lines);

std::optional<std::string> FindIniValue(const std::vector<IniLine>& lines,
                                        const std::string& section, const std::string& key);
std::vector<std::string> ListIniSections(const std::vector<IniLine>& lines);
std::vector<std::string> ListIniKeys(const std::vector<IniLine>& lines, const std::string& section);
void SetIniValue(std::vector<IniLine>& lines, const std::string& section, const std::string& key,
                 const std::string& value);
