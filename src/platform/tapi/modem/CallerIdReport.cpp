#include "platform/tapi/modem/CallerIdReport.h"

#include <strings.h>

#include "platform/tapi/CallerIdText.h"

namespace modemline {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsTag(std::string_view tag, const char* name) {
  return tag.size() == std::char_traits<char>::length(name) &&
         ::strncasecmp(tag.data(), name, tag.size()) == 0;
}

// "P" and "O" stand for a number or name that the network does not give.
bool Withheld(const std::string& value) {
  return value.empty() || ::strcasecmp(value.c_str(), "P") == 0 ||
         ::strcasecmp(value.c_str(), "O") == 0;
}

}  // namespace

bool CallerIdReport::Take(std::string_view line) {
  std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  std::string_view tag = Trimmed(line.substr(0, equals));
  std::string value(Trimmed(line.substr(equals + 1)));
  // DDN_NMBR, the dialable number, is what some modems report instead.
  if (IsTag(tag, "NMBR") || IsTag(tag, "DDN_NMBR")) {
    number_ = std::move(value);
  } else if (IsTag(tag, "NAME")) {
    name_ = std::move(value);
  } else if (!IsTag(tag, "DATE") && !IsTag(tag, "TIME") && !IsTag(tag, "MESG")) {
    return false;
  }
  return true;
}

std::string CallerIdReport::CallerId() const {
  if (number_ && !Withheld(*number_)) return tapi::PrintableCallerId(*number_);
  // A caller who keeps the number private keeps the name too.
  if (number_ && ::strcasecmp(number_->c_str(), "P") == 0) return "";
  if (name_ && !Withheld(*name_)) return tapi::PrintableCallerId(*name_);
  return "";
}

}  // namespace modemline
