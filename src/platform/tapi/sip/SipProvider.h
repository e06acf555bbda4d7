#pragma once
// The "sip" kind of line.
#include <memory>
#include <string>

#include "platform/tapi/LineProvider.h"

// Registers the "sip" line type with the telephony service.
void RegisterSipLineProvider();

namespace sipline {

// The line of one lines.ini section, or null with the reason on standard error. With a
// password in the section, warns when `linesIniPath` can be read by other users.
std::unique_ptr<tapi::LineProvider> MakeSipLine(const tapi::LineSection& section,
                                                const std::string& linesIniPath);

}  // namespace sipline
