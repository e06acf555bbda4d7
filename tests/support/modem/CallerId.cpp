#include "CallerId.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace modem {
namespace {

bool Withheld(const std::string& value) { return value == "P" || value == "O"; }

// The multiple-data-message packet, checksum included, as printable hex.
std::string MessageHex(const CallerId& caller) {
  std::vector<std::uint8_t> body;
  auto parameter = [&](std::uint8_t type, const std::string& value) {
    body.push_back(type);
    body.push_back(static_cast<std::uint8_t>(value.size()));
    body.insert(body.end(), value.begin(), value.end());
  };
  parameter(0x01, caller.date + caller.time);
  // A withheld number or name travels as the reason of its absence.
  if (!caller.number.empty()) parameter(Withheld(caller.number) ? 0x04 : 0x02, caller.number);
  if (!caller.name.empty()) parameter(Withheld(caller.name) ? 0x08 : 0x07, caller.name);
  std::vector<std::uint8_t> packet{0x80, static_cast<std::uint8_t>(body.size())};
  packet.insert(packet.end(), body.begin(), body.end());
  std::uint8_t sum = 0;
  for (std::uint8_t byte : packet) sum = static_cast<std::uint8_t>(sum + byte);
  packet.push_back(static_cast<std::uint8_t>(-sum));
  std::string hex;
  char digits[3];
  for (std::uint8_t byte : packet) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    hex += digits;
  }
  return hex;
}

}  // namespace

std::string FormattedReport(const CallerId& caller, CallerIdStyle style) {
  if (style == CallerIdStyle::kMessage) return "\r\nMESG = " + MessageHex(caller) + "\r\n";
  const char* equals = style == CallerIdStyle::kSpaced ? " = " : "=";
  std::string report =
      "\r\nDATE" + std::string(equals) + caller.date + "\r\nTIME" + equals + caller.time + "\r\n";
  if (!caller.number.empty()) report += "NMBR" + std::string(equals) + caller.number + "\r\n";
  if (!caller.name.empty()) report += "NAME" + std::string(equals) + caller.name + "\r\n";
  return report;
}

std::string UnformattedReport(const CallerId& caller) {
  return "\r\n" + MessageHex(caller) + "\r\n";
}

}  // namespace modem
