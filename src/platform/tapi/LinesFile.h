#pragma once
// The telephony configuration: lines.ini, one section per line device in file order.
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/LineProvider.h"

namespace tapi {

// lines.ini beside the executable.
std::string DefaultLinesFilePath();

// One entry per section, device 0 first. A section whose name appeared before cannot be
// read apart from the first one and is an empty entry (said on standard error). Without
// the file: one SIP line with its default keys. Null when the file exists but cannot be
// read.
std::optional<std::vector<std::optional<LineSection>>> ReadLinesFile(const std::string& path);

}  // namespace tapi
