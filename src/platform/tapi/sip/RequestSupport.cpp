#include "platform/tapi/sip/RequestSupport.h"

#include <strings.h>

namespace sipline {

namespace {

std::string Text(const pl& value) { return std::string(value.p ? value.p : "", value.l); }

std::string Trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The line supports no extension: reliable provisional responses (RFC 3262) and session
// timers (RFC 4028) are not in libre's sessions, so a caller that requires them hears 420;
// one that merely supports them gets a call without them.
bool CollectOption(const sip_hdr* header, const sip_msg* /*msg*/, void* arg) {
  auto* options = static_cast<std::string*>(arg);
  std::string option = Trim(Text(header->val));
  if (option.empty()) return false;
  for (char& c : option) {
    if (c < '!' || c > '~') c = '?';
  }
  if (!options->empty()) *options += ", ";
  *options += option;
  return false;
}

// Whether a media range of Accept takes application/sdp.
bool TakesSdp(const sip_hdr* header, const sip_msg* /*msg*/, void* arg) {
  std::string range = Trim(Text(header->val).substr(0, Text(header->val).find(';')));
  bool takes = ::strcasecmp(range.c_str(), "application/sdp") == 0 ||
               ::strcasecmp(range.c_str(), "application/*") == 0 || range == "*/*";
  if (takes) *static_cast<bool*>(arg) = true;
  return takes;
}

Screening Refuse(std::uint16_t status, const char* reason, std::string headers) {
  return {Screening::kRefused, status, reason, std::move(headers)};
}

}  // namespace

Screening ScreenSupport(const sip_msg* msg) {
  if (pl_strcmp(&msg->met, "ACK") == 0 || pl_strcmp(&msg->met, "CANCEL") == 0) return {};
  std::string required;
  (void)sip_msg_hdr_apply(msg, true, SIP_HDR_REQUIRE, &CollectOption, &required);
  if (!required.empty()) return Refuse(420, "Bad Extension", "Unsupported: " + required + "\r\n");
  if (pl_strcmp(&msg->met, "INVITE") != 0) return {};
  if (mbuf_get_left(msg->mb) > 0 && (pl_strcasecmp(&msg->ctyp.type, "application") != 0 ||
                                     pl_strcasecmp(&msg->ctyp.subtype, "sdp") != 0)) {
    return Refuse(415, "Unsupported Media Type", "Accept: application/sdp\r\n");
  }
  // An empty Accept takes nothing (RFC 3261 20.1).
  if (sip_msg_hdr(msg, SIP_HDR_ACCEPT) != nullptr) {
    bool takes = false;
    (void)sip_msg_hdr_apply(msg, true, SIP_HDR_ACCEPT, &TakesSdp, &takes);
    if (!takes) return Refuse(406, "Not Acceptable", "Accept: application/sdp\r\n");
  }
  return {};
}

bool RefuseUnsupported(struct sip* stack, const sip_msg* msg) {
  Screening screening = ScreenSupport(msg);
  if (screening.verdict == Screening::kWellFormed) return false;
  SendRefusal(stack, msg, screening, MethodOf(msg) + " from " + SourceOf(msg));
  return true;
}

}  // namespace sipline
