#pragma once
// The caller's Contact as the place our BYE goes. libre splits a Contact at each comma outside
// quotes, also at one inside the <...> of a URI whose user part holds commas (as RFC 3261
// allows), and then takes the piece before the first comma as the caller's address: a BYE
// there never arrives. This keeps the whole Contact and puts it back before the BYE leaves.
#include <string>

#include "platform/tapi/sip/Re.h"

namespace sipline {

class RemoteTarget {
 public:
  // The Contact of a request that sets the remote target (the INVITE, a re-INVITE), kept
  // when libre took a piece of it for the whole.
  void Take(const sip_msg* request);
  // Gives the dialog the caller's whole Contact in place of the piece.
  void Mend(sip_dialog* dialog) const;
  // The URI of the caller's whole Contact: where the line's requests of the call go.
  const std::string& Uri() const { return uri_; }

 private:
  std::string uri_;
  std::string contact_;  // empty: libre read the last Contact as it was
  std::string from_;
  std::string fromTag_;
};

}  // namespace sipline
