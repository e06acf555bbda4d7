#include "results/OptionLabels.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "results/Utf8.h"

namespace results {

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// What is wrong with `name` as text to show, or "".
std::string NameFault(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return "a name may not hold control characters";
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = Utf8Length(name.substr(i));
    if (length == 0) return "the name is not UTF-8 text";
    // U+0080 to U+009F, the C1 controls.
    if (c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0) {
      return "a name may not hold control characters";
    }
    i += length;
  }
  return "";
}

}  // namespace

bool ParseOptionLabels(std::string_view text, OptionLabels* labels, std::string* error) {
  OptionLabels read;
  std::array<bool, 10> named{};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // as editors on Windows save
  int number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line = Trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail("not DIGIT=NAME");
    std::string_view key = Trimmed(line.substr(0, equals));
    if (key.size() != 1 || key[0] < '0' || key[0] > '9') {
      return fail("\"" + std::string(key) + "\" is not a digit 0 to 9");
    }
    int digit = key[0] - '0';
    if (named[digit]) return fail(std::string(key) + " is named twice");
    named[digit] = true;
    std::string_view name = Trimmed(line.substr(equals + 1));
    if (std::string fault = NameFault(name); !fault.empty()) return fail(fault);
    read[digit] = std::string(name);
  }
  *labels = std::move(read);
  return true;
}

bool ReadOptionLabels(const std::string& path, OptionLabels* labels, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    *error = "cannot be read";
    return false;
  }
  return ParseOptionLabels(text.str(), labels, error);
}

}  // namespace results
