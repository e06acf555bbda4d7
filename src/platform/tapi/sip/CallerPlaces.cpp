#include "platform/tapi/sip/CallerPlaces.h"

namespace sipline {

namespace {

void AddOnce(AddressFilter* places, const IpAddress& address) {
  if (!places->Allows(address)) places->Add(address);
}

// A host name would need a lookup on the loop thread: only numeric hosts count.
bool AddNamedHost(const sip_hdr* header, const sip_msg* /*msg*/, void* arg) {
  sip_addr address{};
  if (sip_addr_decode(&address, &header->val) != 0) return false;
  std::string host(address.uri.host.p ? address.uri.host.p : "", address.uri.host.l);
  if (std::optional<IpAddress> ip = IpAddress::Parse(host)) {
    AddOnce(static_cast<AddressFilter*>(arg), *ip);
  }
  return false;
}

}  // namespace

void CallerPlaces::Take(const sip_msg* request) {
  if (callId_.empty()) callId_.assign(request->callid.p, request->callid.l);
  if (std::optional<IpAddress> source = IpAddress::FromSockaddr(&request->src.u.sa)) {
    AddOnce(&places_, *source);
  }
  (void)sip_msg_hdr_apply(request, true, SIP_HDR_CONTACT, &AddNamedHost, &places_);
  (void)sip_msg_hdr_apply(request, true, SIP_HDR_RECORD_ROUTE, &AddNamedHost, &places_);
}

bool CallerPlaces::Concerns(const sip_msg* request) const {
  return !callId_.empty() && pl_strcmp(&request->callid, callId_.c_str()) == 0;
}

}  // namespace sipline
