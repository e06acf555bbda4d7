#pragma once
// Where the caller of one call may send its requests from once the call exists: the address
// its INVITE came from, and the numeric hosts that the INVITE's Contact and Record-Route name
// (a phone that moves, a front that record-routes on another of its addresses). A request
// that carries the call's Call-ID from anywhere else is a stranger's forgery.
#include <string>

#include "platform/tapi/sip/AddressFilter.h"
#include "platform/tapi/sip/Re.h"

namespace sipline {

class CallerPlaces {
 public:
  // The INVITE, and each re-INVITE the call took.
  void Take(const sip_msg* request);
  // Whether the request belongs to this call, whatever its tags say.
  bool Concerns(const sip_msg* request) const;
  bool Includes(const sa& source) const { return places_.Allows(&source.u.sa); }

 private:
  std::string callId_;
  AddressFilter places_;
};

}  // namespace sipline
