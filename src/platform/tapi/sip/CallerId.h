#pragma once
// The caller ID of an incoming call, taken from the identity the network asserts
// (P-Asserted-Identity, RFC 3325; Remote-Party-ID) or from its From header.
#include <string>
#include <string_view>
#include <vector>

#include "platform/tapi/CallerIdText.h"

namespace sipline {

struct CallerHeaders {
  std::string from;                             // value of From
  std::vector<std::string> assertedIdentities;  // values of P-Asserted-Identity, in order
  std::vector<std::string> remotePartyIds;      // values of Remote-Party-ID, in order
  std::string privacy;                          // value of Privacy, "" when absent
  // Whether the request came from a peer whose asserted identities are taken (the registrar,
  // or an address of `allow`); from anyone else they are the caller's say-so.
  bool trustAsserted = false;
};

struct CallerIdentity {
  // The number as printable text: the user part of the URI (or the tel: number),
  // percent-decoded, without control characters, at most tapi::kMaxCallerIdLength bytes. ""
  // when the caller withheld it, or named no caller ("anonymous", "restricted", ...).
  std::string callerId;
  bool cut = false;  // the number was longer than a caller ID may be
};

CallerIdentity CallerIdOf(const CallerHeaders& headers);

}  // namespace sipline
