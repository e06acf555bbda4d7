#include "platform/tapi/modem/CallerIdReport.h"

#include <strings.h>

#include <cstdint>
#include <vector>

#include "platform/tapi/CallerIdText.h"

namespace modemline {
namespace {

// The message types and parameters of on-hook caller ID (Bellcore GR-30, ETSI EN 300 659).
constexpr std::uint8_t kSingleDataMessage = 0x04;
constexpr std::uint8_t kMultipleDataMessage = 0x80;
constexpr std::uint8_t kDateTimeLength = 8;
constexpr std::uint8_t kNumberParameter = 0x02;
constexpr std::uint8_t kNumberAbsentParameter = 0x04;
constexpr std::uint8_t kNameParameter = 0x07;
constexpr std::uint8_t kNameAbsentParameter = 0x08;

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
bool Absent(const std::string& value) {
  return ::strcasecmp(value.c_str(), "P") == 0 || ::strcasecmp(value.c_str(), "O") == 0;
}

std::optional<std::vector<std::uint8_t>> HexBytes(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int value = digit(c);
    if (value < 0) return std::nullopt;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

// What a reason for absence says, as the formatted report spells it.
std::string Absence(std::string_view reason) {
  return reason.size() == 1 && (reason[0] == 'P' || reason[0] == 'p') ? "P" : "O";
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
  } else if (IsTag(tag, "MESG")) {
    // Else an item the modem did not understand, which names nobody.
    TakeMessage(value);
  } else if (!IsTag(tag, "DATE") && !IsTag(tag, "TIME")) {
    return false;
  }
  return true;
}

bool CallerIdReport::TakeMessage(std::string_view hex) {
  std::optional<std::vector<std::uint8_t>> bytes = HexBytes(hex);
  // Type, length, body, checksum; all bytes add up to 0.
  if (!bytes || bytes->size() < 3 || (*bytes)[1] != bytes->size() - 3) return false;
  std::uint8_t sum = 0;
  for (std::uint8_t byte : *bytes) sum = static_cast<std::uint8_t>(sum + byte);
  if (sum != 0) return false;
  std::string_view body(reinterpret_cast<const char*>(bytes->data()) + 2, bytes->size() - 3);
  if ((*bytes)[0] == kSingleDataMessage) {
    if (body.size() < kDateTimeLength) return false;
    // The number, or "P" or "O" as in the formatted report.
    number_ = std::string(body.substr(kDateTimeLength));
  } else if ((*bytes)[0] == kMultipleDataMessage) {
    // Parameter type, length, value; others (date and time, the number called) name nobody.
    for (std::size_t at = 0; at + 2 <= body.size();) {
      std::uint8_t type = static_cast<std::uint8_t>(body[at]);
      std::size_t length = static_cast<std::uint8_t>(body[at + 1]);
      if (at + 2 + length > body.size()) return false;
      std::string_view value = body.substr(at + 2, length);
      if (type == kNumberParameter) number_ = std::string(value);
      if (type == kNumberAbsentParameter) number_ = Absence(value);
      if (type == kNameParameter) name_ = std::string(value);
      if (type == kNameAbsentParameter) name_ = Absence(value);
      at += 2 + length;
    }
  } else {
    return false;
  }
  wholeMessage_ = true;
  return true;
}

std::string CallerIdReport::CallerId() const {
  if (number_ && !number_->empty() && !Absent(*number_)) {
    return tapi::PrintableCallerId(*number_);
  }
  // A number the network withholds or lacks leaves the caller without an identity: the
  // name that may come with it ("JANE", "WIRELESS CALLER") names no one caller.
  if (number_ && Absent(*number_)) return "";
  if (name_ && !name_->empty() && !Absent(*name_)) return tapi::PrintableCallerId(*name_);
  return "";
}

}  // namespace modemline
