#include "platform/tapi/sip/RequestScreen.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace sipline {

namespace {

// A body longer than this many digits can say would never fit a datagram anyway.
constexpr std::size_t kMaxLengthDigits = 9;

struct HeaderRule {
  sip_hdrid id;
  const char* name;
  bool required;
};

// The headers a request has exactly once (Content-Length at most once: UDP may leave it out).
constexpr HeaderRule kSingleHeaders[] = {
    {SIP_HDR_FROM, "From", true},
    {SIP_HDR_TO, "To", true},
    {SIP_HDR_CALL_ID, "Call-ID", true},
    {SIP_HDR_CSEQ, "CSeq", true},
    {SIP_HDR_CONTENT_LENGTH, "Content-Length", false},
};

Screening Refuse(std::uint16_t status, std::string reason) {
  return {Screening::kRefused, status, std::move(reason)};
}

// A plain decimal count, nothing else: no sign, no spaces, no number too large to be a body.
std::optional<std::size_t> DeclaredLength(const pl& value) {
  if (value.p == nullptr || value.l == 0 || value.l > kMaxLengthDigits) return std::nullopt;
  std::size_t length = 0;
  for (std::size_t i = 0; i < value.l; ++i) {
    if (value.p[i] < '0' || value.p[i] > '9') return std::nullopt;
    length = length * 10 + static_cast<std::size_t>(value.p[i] - '0');
  }
  return length;
}

}  // namespace

Screening ScreenRequest(const sip_msg* msg) {
  if (sip_msg_hdr(msg, SIP_HDR_VIA) == nullptr) {
    return {Screening::kUnanswerable, 0, "Missing Via"};
  }
  const bool hasLength = msg->clen.p != nullptr;
  const std::size_t bodyStart = msg->mb->pos;  // the headers' length
  if (msg->mb->end >= kRequestLimit) {
    if (bodyStart < kRequestLimit) return Refuse(413, "Request Entity Too Large");
    return Refuse(513, "Message Too Large");
  }
  for (const HeaderRule& rule : kSingleHeaders) {
    std::uint32_t count = sip_msg_hdr_count(msg, rule.id);
    if (count == 0 && rule.required) return Refuse(400, std::string("Missing ") + rule.name);
    if (count > 1) return Refuse(400, std::string("More Than One ") + rule.name);
  }
  // Transactions and dialogs go by the CSeq's method: one that is not the request's own
  // would make an INVITE of what claims to be a BYE.
  if (pl_cmp(&msg->cseq.met, &msg->met) != 0) return Refuse(400, "CSeq Method Mismatch");
  if (hasLength) {
    std::optional<std::size_t> declared = DeclaredLength(msg->clen);
    if (!declared) return Refuse(400, "Bad Content-Length");
    if (*declared > mbuf_get_left(msg->mb)) return Refuse(400, "Content-Length Beyond The Body");
  }
  return {};
}

bool RefuseMalformed(struct sip* stack, const sip_msg* msg) {
  Screening screening = ScreenRequest(msg);
  if (screening.verdict == Screening::kWellFormed) return false;
  std::string what = MethodOf(msg) + " from " + SourceOf(msg);
  if (screening.verdict == Screening::kUnanswerable || pl_strcmp(&msg->met, "ACK") == 0) {
    std::fprintf(stderr, "sip: dropped a malformed %s (%s): it cannot be answered\n", what.c_str(),
                 screening.reason.c_str());
    return true;
  }
  if (sip_treply(nullptr, stack, msg, screening.status, screening.reason.c_str()) != 0) {
    (void)sip_reply(stack, msg, screening.status, screening.reason.c_str());
  }
  std::fprintf(stderr, "sip: refused a malformed %s: %u %s\n", what.c_str(), screening.status,
               screening.reason.c_str());
  return true;
}

void ReadWholeDatagrams(const sip_msg* msg) {
  constexpr std::size_t kLargestDatagram = 65535;
  if (msg->tp == SIP_TRANSP_UDP && msg->sock != nullptr) {
    udp_rxsz_set(static_cast<udp_sock*>(msg->sock), kLargestDatagram);
  }
}

// A stranger's bytes are not written to a terminal.
std::string MethodOf(const sip_msg* msg) {
  std::string method(msg->met.p ? msg->met.p : "", std::min<std::size_t>(msg->met.l, 16));
  for (char& c : method) {
    if (c < '!' || c > '~') c = '?';
  }
  return method;
}

std::string SourceOf(const sip_msg* msg) {
  char where[64] = "";
  (void)re_snprintf(where, sizeof where, "%J", &msg->src);
  return where;
}

}  // namespace sipline
