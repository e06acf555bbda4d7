#pragma once
// Whether the line can serve a well-formed request as it asks (RFC 3261 8.2.2.3, 8.2.3):
// options in Require it does not support (420), and for an INVITE a body it cannot read
// (415, or 400 for a multipart body whose structure is broken: SessionBody) or an Accept
// without SDP, in which its answer comes (406).
#include "platform/tapi/sip/RequestScreen.h"

namespace sipline {

Screening ScreenSupport(const sip_msg* msg);

// Answers a request the line cannot serve and tells the operator; false for one it can.
bool RefuseUnsupported(struct sip* stack, const sip_msg* msg);

}  // namespace sipline
