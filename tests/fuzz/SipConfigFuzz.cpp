// A lines.ini section as an operator might mistype it: a line's settings or a reason, never
// a crash, and the password never in the reason.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/tapi/sip/SipConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  tapi::LineSection section{"poll", {}};
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    std::size_t equals = line.find('=');
    if (equals != std::string::npos) section.keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  const std::string password = "pw-9Qx7-secret";
  section.keys["password"] = password;

  bool quoted = false;
  for (const auto& [key, value] : section.keys) {
    quoted = quoted || (key != "password" && value.find(password) != std::string::npos);
  }
  std::string error;
  std::optional<sipline::SipLineConfig> config = sipline::ParseSipLineConfig(section, &error);
  if (!config) {
    if (!quoted && error.find(password) != std::string::npos) std::abort();
    return 0;
  }
  if (config->rtpPortMin >= config->rtpPortMax) std::abort();
  if (config->Registers() && config->user.empty()) std::abort();
  if (!quoted && config->ProviderText().find(password) != std::string::npos) std::abort();
  // The address is all there is of it: what the line binds is what it shows.
  std::optional<sipline::IpAddress> listen = sipline::IpAddress::Parse(config->listen.host);
  if (!listen || config->listen.host.find('\0') != std::string::npos) std::abort();
  if (config->allow) {
    for (const char* address : {"127.0.0.1", "::1", "10.1.2.3", "::ffff:10.1.2.3"}) {
      if (std::optional<sipline::IpAddress> ip = sipline::IpAddress::Parse(address)) {
        (void)config->allow->Allows(*ip);
      }
    }
  }
  return 0;
}
