#pragma once
// What a modem reports of the caller between the first and the second ring.
#include <string>

#include "ModemProfile.h"

namespace modem {

struct CallerId {
  std::string number;         // digits, or "P" (private) or "O" (out of area)
  std::string name;           // the listing name; "" sends no NAME
  std::string date = "1218";  // MMDD
  std::string time = "1832";  // HHMM
};

// The formatted report (AT+VCID=1): DATE, TIME, NMBR and NAME pairs, each line ended by
// CR LF, with a blank line before them; in the kMessage style one MESG pair with the
// multiple-data-message packet.
std::string FormattedReport(const CallerId& caller, CallerIdStyle style);
// The unformatted report (AT+VCID=2): the multiple-data-message packet, checksum included,
// as printable hex.
std::string UnformattedReport(const CallerId& caller);

}  // namespace modem
