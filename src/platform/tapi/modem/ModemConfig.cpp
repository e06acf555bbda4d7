#include "platform/tapi/modem/ModemConfig.h"

#include <strings.h>

#include <charconv>
#include <set>
#include <sstream>

namespace modemline {
namespace {

std::string Key(const tapi::LineSection& section, const std::string& name) {
  auto it = section.keys.find(name);
  return it == section.keys.end() ? std::string() : it->second;
}

bool IsCommandLine(const std::string& command) {
  if (command.size() < 2 || ::strncasecmp(command.c_str(), "AT", 2) != 0) return false;
  for (char c : command) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

bool IsSerialSpeed(unsigned speed) {
  static const std::set<unsigned> kSpeeds = {1200,  2400,  4800,   9600,   19200,
                                             38400, 57600, 115200, 230400, 460800};
  return kSpeeds.count(speed) != 0;
}

std::optional<ModemLineConfig> ParseModemLineConfig(const tapi::LineSection& section,
                                                    std::string* error) {
  ModemLineConfig config;
  auto fail = [&](const std::string& why) {
    *error = "modem: line \"" + section.name + "\": " + why;
    return std::nullopt;
  };
  config.lineName = Key(section, "name");
  if (config.lineName.empty()) config.lineName = section.name;

  config.port = Key(section, "port");
  if (config.port.empty()) return fail("port is missing (the modem's device, e.g. /dev/ttyACM0)");
  if (config.port.front() != '/') {
    return fail("port is not a device path such as /dev/ttyACM0: \"" + config.port + "\"");
  }

  if (std::string speed = Key(section, "speed"); !speed.empty()) {
    auto [end, ec] = std::from_chars(speed.data(), speed.data() + speed.size(), config.speed);
    if (ec != std::errc() || end != speed.data() + speed.size() || !IsSerialSpeed(config.speed)) {
      return fail("speed is not a serial speed such as 115200: \"" + speed + "\"");
    }
  }

  std::string flow = Key(section, "flow");
  if (flow.empty() || ::strcasecmp(flow.c_str(), "rts/cts") == 0) {
    config.flow = FlowControl::kRtsCts;
  } else if (::strcasecmp(flow.c_str(), "xon/xoff") == 0) {
    config.flow = FlowControl::kXonXoff;
  } else {
    return fail("flow is neither rts/cts nor xon/xoff: \"" + flow + "\"");
  }

  std::istringstream init(Key(section, "init"));
  for (std::string command; init >> command;) {
    if (!IsCommandLine(command)) {
      return fail("init holds \"" + command + "\", which is no AT command");
    }
    config.init.push_back(command);
  }

  std::string format = Key(section, "format");
  std::optional<FormatChoice> choice = ParseFormatChoice(format);
  if (!choice)
    return fail("format is not auto, ulaw, alaw, linear16 or linear8: \"" + format + "\"");
  config.format = *choice;

  if (std::string answer = Key(section, "answer"); !answer.empty()) {
    if (!IsCommandLine(answer)) return fail("answer is no AT command: \"" + answer + "\"");
    config.answer = answer;
  }
  return config;
}

std::vector<std::string> UnknownModemKeys(const tapi::LineSection& section) {
  static const std::set<std::string> kKnown = {"type", "name", "port",   "speed",
                                               "flow", "init", "format", "answer"};
  std::vector<std::string> unknown;
  for (const auto& entry : section.keys) {
    if (!kKnown.count(entry.first)) unknown.push_back(entry.first);
  }
  return unknown;
}

}  // namespace modemline
