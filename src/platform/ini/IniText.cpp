#include "platform/ini/IniText.h"

#include <algorithm>
#include <cctype>
#include <string_view>

// How hand-edited lines read: blanks and tabs around section names, keys and values are
// ignored; a value wholly inside one pair of double or single quotes loses the quotes; a
// line starting with ';' is a comment and never a key; a line without '=' is not a key; a
// line of any length reads whole. Names match without regard to ASCII letter case.

namespace {

std::string Trim(const std::string& text) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The section a line opens, if it is a section line.
std::optional<std::string> SectionName(const std::string& line) {
  std::string trimmed = Trim(line);
  if (trimmed.size() < 2 || trimmed.front() != '[') return std::nullopt;
  size_t close = trimmed.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trim(trimmed.substr(1, close - 1));
}

bool IsKeyLine(const std::string& line, const std::string& key, size_t* equals) {
  std::string trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';') return false;
  size_t at = line.find('=');
  if (at == std::string::npos) return false;
  if (!SameName(Trim(line.substr(0, at)), key)) return false;
  *equals = at;
  return true;
}

std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

struct SectionSpan {
  size_t header;  // index of the section line
  size_t end;     // one past its last line
};

std::optional<SectionSpan> FindSection(const std::vector<IniLine>& lines,
                                       const std::string& section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    auto name = SectionName(lines[i].text);
    if (!name || !SameName(*name, section)) continue;
    size_t end = i + 1;
    while (end < lines.size() && !SectionName(lines[end].text)) ++end;
    return SectionSpan{i, end};
  }
  return std::nullopt;
}

}  // namespace

std::string TakeByteOrderMark(std::string& content) {
  static constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (!content.starts_with(kMark)) return "";
  content.erase(0, kMark.size());
  return std::string(kMark);
}

std::vector<IniLine> SplitIniLines(const std::string& content) {
  std::vector<IniLine> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t lf = content.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back({content.substr(start), ""});
      break;
    }
    bool cr = lf > start && content[lf - 1] == '\r';
    size_t textEnd = cr ? lf - 1 : lf;
    lines.push_back({content.substr(start, textEnd - start), cr ? "\r\n" : "\n"});
    start = lf + 1;
  }
  return lines;
}

std::string JoinIniLines(const std::vector<IniLine>& lines) {
  std::string content;
  for (const IniLine& line : lines) content += line.text + line.end;
  return content;
}

std::optional<std::string> FindIniValue(const std::vector<IniLine>& lines,
                                        const std::string& section, const std::string& key) {
  auto span = FindSection(lines, section);
  if (!span) return std::nullopt;
  for (size_t i = span->header + 1; i < span->end; ++i) {
    size_t equals;
    if (IsKeyLine(lines[i].text, key, &equals)) {
      return Unquote(Trim(lines[i].text.substr(equals + 1)));
    }
  }
  return std::nullopt;
}

std::vector<std::string> ListIniSections(const std::vector<IniLine>& lines) {
  std::vector<std::string> names;
  for (const IniLine& line : lines) {
    if (auto name = SectionName(line.text)) names.push_back(*name);
  }
  return names;
}

std::vector<std::string> ListIniKeys(const std::vector<IniLine>& lines,
                                     const std::string& section) {
  std::vector<std::string> keys;
  auto span = FindSection(lines, section);
  if (!span) return keys;
  for (size_t i = span->header + 1; i < span->end; ++i) {
    std::string trimmed = Trim(lines[i].text);
    size_t at = lines[i].text.find('=');
    if (trimmed.empty() || trimmed.front() == ';' || at == std::string::npos) continue;
    keys.push_back(Trim(lines[i].text.substr(0, at)));
  }
  return keys;
}

void SetIniValue(std::vector<IniLine>& lines, const std::string& section, const std::string& key,
                 const std::string& value) {
  // A last line without its line end gets one before anything is added behind it.
  auto endLast = [&] {
    if (!lines.empty() && lines.back().end.empty()) lines.back().end = "\r\n";
  };
  auto span = FindSection(lines, section);
  if (!span) {
    endLast();
    lines.push_back({"[" + section + "]", "\r\n"});
    lines.push_back({key + "=" + value, "\r\n"});
    return;
  }
  for (size_t i = span->header + 1; i < span->end; ++i) {
    size_t equals;
    if (IsKeyLine(lines[i].text, key, &equals)) {
      lines[i].text = lines[i].text.substr(0, equals + 1) + value;
      return;
    }
  }
  // Behind the section's last non-blank line, so the blank lines before the next section stay.
  size_t insertAt = span->end;
  while (insertAt > span->header + 1 && Trim(lines[insertAt - 1].text).empty()) --insertAt;
  if (insertAt == lines.size()) endLast();
  if (insertAt > 0 && lines[insertAt - 1].end.empty()) lines[insertAt - 1].end = "\r\n";
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), {key + "=" + value, "\r\n"});
}
