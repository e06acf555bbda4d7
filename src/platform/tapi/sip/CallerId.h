#pragma once
// The caller ID of an incoming call, taken from its From or P-Asserted-Identity header.
#include <string>
#include <string_view>
#include <vector>

#include "platform/tapi/CallerIdText.h"

namespace sipline {

struct CallerHeaders {
  std::string from;                             // value of From
  std::vector<std::string> assertedIdentities;  // values of P-Asserted-Identity, in order
  std::string privacy;                          // value of Privacy, "" when absent
  // Only a registrar asserts identities; from anyone else the header is the caller's say-so.
  bool trustAsserted = false;
};

// The number as printable text: the user part of the URI (or the tel: number),
// percent-decoded, without control characters, at most tapi::kMaxCallerIdLength bytes. "" when the
// caller is anonymous or withheld the number.
std::string CallerIdOf(const CallerHeaders& headers);

}  // namespace sipline
