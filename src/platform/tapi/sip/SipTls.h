#pragma once
// The TLS of a SIP line: its certificate for callers that connect to it, and the check of
// every peer it connects to itself (a registrar): a certificate the CAs of tls_ca (or the
// system's) vouch for, naming the registrar's host. libre alone trusts any certificate.
#include "platform/tapi/sip/Re.h"
#include "platform/tapi/sip/SipConfig.h"

namespace sipline {

// libre's TLS context for the line, or an errno value with the reason on standard error.
// `config` outlives the context.
int MakeSipTls(const SipLineConfig& config, tls** made);

}  // namespace sipline
