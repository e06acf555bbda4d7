#pragma once
// The BYE of a call whose next hop (the caller's first Record-Route, else its Contact) is a
// sips: URI. libre sends a request to a sip: next hop only, so its own BYE fails there and the
// caller stays in the call; this sends the same BYE itself, over TLS to the same place: on
// the caller's connection when that is where the URI points, else on a new one.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/tapi/sip/Re.h"

namespace sipline {

class SipsBye {
 public:
  // The dialog as libre makes it of the INVITE: route set, Call-ID and tags.
  void Take(const sip_msg* invite);
  // Whether libre refuses the next hop of a request to `target`, the caller's Contact URI.
  bool Refused(const std::string& target) const;
  // Sends the BYE to `target` with the dialog's next CSeq; `who` names the caller should it
  // fail.
  int Send(struct sip* stack, const std::string& target, std::uint32_t cseq,
           const std::string& who) const;

 private:
  std::string NextHop(const std::string& target) const;

  std::vector<std::string> routes_;
  std::string callId_;
  std::string to_;
  std::string from_;
};

}  // namespace sipline
