#include "platform/tapi/sip/RequestSupport.h"

#include <strings.h>

#include "platform/tapi/sip/RequestSdp.h"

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

// Whether a media range of Accept takes the line's answer, plain SDP: application/sdp, or a
// multipart type, which carriers list for their SIP-I bodies; what reads the SDP inside one
// reads it alone. A range of q=0 takes nothing (RFC 3261 20.1).
bool TakesSdp(const sip_hdr* header, const sip_msg* /*msg*/, void* arg) {
  std::string value = Text(header->val);
  std::string range = Trim(value.substr(0, value.find(';')));
  for (std::size_t at = value.find(';'); at != std::string::npos; at = value.find(';', at + 1)) {
    std::string param = Trim(value.substr(at + 1, value.find(';', at + 1) - at - 1));
    if (param.size() > 2 && ::strncasecmp(param.c_str(), "q=", 2) == 0 &&
        param.find_first_not_of("0.", 2) == std::string::npos) {
      return false;
    }
  }
  bool takes = false;
  for (const char* taken : {"application/sdp", "application/*", "multipart/mixed",
                            "multipart/alternative", "multipart/*", "*/*"}) {
    takes = takes || ::strcasecmp(range.c_str(), taken) == 0;
  }
  if (takes) *static_cast<bool*>(arg) = true;
  return takes;
}

Screening Refuse(std::uint16_t status, std::string reason, std::string headers) {
  return {Screening::kRefused, status, std::move(reason), std::move(headers)};
}

}  // namespace

Screening ScreenSupport(const sip_msg* msg) {
  if (pl_strcmp(&msg->met, "ACK") == 0 || pl_strcmp(&msg->met, "CANCEL") == 0) return {};
  std::string required;
  (void)sip_msg_hdr_apply(msg, true, SIP_HDR_REQUIRE, &CollectOption, &required);
  if (!required.empty()) return Refuse(420, "Bad Extension", "Unsupported: " + required + "\r\n");
  if (pl_strcmp(&msg->met, "INVITE") != 0) return {};
  if (SessionBody body = SessionBodyOf(msg); body.kind == SessionBody::kRefused) {
    return Refuse(body.status, std::move(body.reason), std::move(body.headers));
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
