#pragma once
// A farm across machines on a TestNetwork, made with tools/farm as an operator would on three
// machines: two line hosts of two lines each, and a front host with no lines of its own.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FarmFolder.h"
#include "TestNetwork.h"

namespace e2e {

struct HostFarms {
  std::vector<std::unique_ptr<FarmFolder>> hosts;  // on the network's hosts 1 and 2
  std::unique_ptr<FarmFolder> front;               // on its host 0
};

// The lines at `linePort` and the next on each line host, the front at `frontPort`; `more`
// follows every init (e.g. --ship URL). Starts the line hosts, then the front, and waits
// until the front has every line in rotation; false, with what went wrong in `said`, if not.
bool StartHostFarms(const peers::TempFolder& folder, const TestNetwork& network,
                    std::uint16_t frontPort, std::uint16_t linePort,
                    const std::vector<std::string>& more, HostFarms* farms, std::string* said);

}  // namespace e2e
