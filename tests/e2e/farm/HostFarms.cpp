#include "HostFarms.h"

namespace e2e {

bool StartHostFarms(const peers::TempFolder& folder, const TestNetwork& network,
                    std::uint16_t frontPort, std::uint16_t linePort,
                    const std::vector<std::string>& more, HostFarms* farms, std::string* said) {
  std::vector<std::string> frontArgs = {"--lines", "0", "--listen",
                                        network.Address(0) + ":" + std::to_string(frontPort)};
  for (int host = 1; host <= 2; ++host) {
    std::vector<std::string> args{"--lines",        "2",
                                  "--line-address", network.Address(host),
                                  "--line-port",    std::to_string(linePort),
                                  "--front",        network.Address(0)};
    args.insert(args.end(), more.begin(), more.end());
    farms->hosts.push_back(std::make_unique<FarmFolder>(folder, "host" + std::to_string(host), args,
                                                        network.Exec(host)));
    frontArgs.push_back("--remote");
    frontArgs.push_back(network.Address(host) + ":" + std::to_string(linePort) + "-" +
                        std::to_string(linePort + 1));
  }
  frontArgs.insert(frontArgs.end(), more.begin(), more.end());
  farms->front = std::make_unique<FarmFolder>(folder, "front", frontArgs, network.Exec(0));
  for (auto& host : farms->hosts) {
    if (!host->Start(said)) return false;
  }
  if (!farms->front->Start(said)) return false;
  for (int host = 1; host <= 2; ++host) {
    for (int line = 0; line < 2; ++line) {
      std::string address = network.Address(host) + ":" + std::to_string(linePort + line);
      if (!farms->front->WaitForFrontView(address, "in")) {
        *said = "the front never had " + address + " in rotation";
        return false;
      }
    }
  }
  return true;
}

}  // namespace e2e
