#pragma once
// The "modem" kind of line: a voice modem on a serial port.
#include <memory>

#include "platform/tapi/LineProvider.h"

// Registers the "modem" line type with the telephony service.
void RegisterModemLineProvider();

namespace modemline {

// The line of one lines.ini section, or null with the reason on standard error.
std::unique_ptr<tapi::LineProvider> MakeModemLine(const tapi::LineSection& section);

}  // namespace modemline
