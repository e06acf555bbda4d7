#pragma once
// The settings of one voice modem line, read from its lines.ini section.
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/LineProvider.h"
#include "platform/tapi/modem/SampleFormat.h"

namespace modemline {

enum class FlowControl { kRtsCts, kXonXoff };

struct ModemLineConfig {
  std::string lineName;
  std::string port;  // /dev/ttyACM0
  unsigned speed = 115200;
  FlowControl flow = FlowControl::kRtsCts;
  std::vector<std::string> init;  // command lines sent after our own, each "AT..."
  FormatChoice format = FormatChoice::kAuto;
  std::string answer = "AT+VLS=1";  // goes off-hook into voice
};

// The line's settings, or nullopt with the reason in *error.
std::optional<ModemLineConfig> ParseModemLineConfig(const tapi::LineSection& section,
                                                    std::string* error);
// Keys of the section that no modem line reads.
std::vector<std::string> UnknownModemKeys(const tapi::LineSection& section);
// The speeds a serial port can be set to.
bool IsSerialSpeed(unsigned speed);

}  // namespace modemline
