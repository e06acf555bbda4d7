#include "platform/tapi/sip/SipsBye.h"

#include <cerrno>
#include <cstdio>

namespace sipline {

namespace {

std::string Text(const pl& value) { return std::string(value.p ? value.p : "", value.l); }

bool CollectRoute(const sip_hdr* header, const sip_msg* /*msg*/, void* arg) {
  static_cast<std::vector<std::string>*>(arg)->push_back(Text(header->val));
  return false;
}

std::string UriOf(const std::string& route) {
  pl text;
  pl_set_str(&text, route.c_str());
  sip_addr address{};
  return sip_addr_decode(&address, &text) == 0 ? Text(address.auri) : route;
}

// A BYE under way holds the stack, as a session of libre's does: a line that closes waits
// for its answer.
struct Pending {
  struct sip* stack;
  char* who;
};

void FreePending(void* data) {
  auto* pending = static_cast<Pending*>(data);
  mem_deref(pending->who);
  mem_deref(pending->stack);
}

void OnResponse(int err, const sip_msg* msg, void* arg) {
  if (err == 0 && msg != nullptr && msg->scode < 200) return;
  auto* pending = static_cast<Pending*>(arg);
  if (err != 0 && err != ECONNABORTED) {
    char reason[128];
    std::fprintf(stderr, "sip: the BYE to %s over TLS failed: %s\n", pending->who,
                 str_error(err, reason, sizeof reason));
  } else if (err == 0 && msg != nullptr && msg->scode >= 300) {
    std::fprintf(stderr, "sip: the BYE to %s over TLS failed: %u\n", pending->who, msg->scode);
  }
  mem_deref(pending);
}

}  // namespace

void SipsBye::Take(const sip_msg* invite) {
  routes_.clear();
  (void)sip_msg_hdr_apply(invite, true, SIP_HDR_RECORD_ROUTE, &CollectRoute, &routes_);
  callId_ = Text(invite->callid);
  to_ = Text(invite->from.val);
  char tag[24] = "";
  (void)re_snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(invite->tag));
  from_ = Text(invite->to.val) + ";tag=" + tag;
}

std::string SipsBye::NextHop(const std::string& target) const {
  return routes_.empty() ? target : UriOf(routes_.front());
}

bool SipsBye::Refused(const std::string& target) const {
  std::string hop = NextHop(target);
  pl text;
  pl_set_str(&text, hop.c_str());
  uri next{};
  return uri_decode(&next, &text) == 0 && pl_strcasecmp(&next.scheme, "sips") == 0;
}

int SipsBye::Send(struct sip* stack, const std::string& target, std::uint32_t cseq,
                  const std::string& who) const {
  std::string hop = NextHop(target);
  pl text;
  pl_set_str(&text, hop.c_str());
  uri route{};
  if (int err = uri_decode(&route, &text); err != 0) return err;
  // The same host and port under the scheme libre takes, with the transport sips: asks for.
  std::string parameters = ";transport=tls";
  if (pl maddr{}; msg_param_decode(&route.params, "maddr", &maddr) == 0) {
    parameters += ";maddr=" + Text(maddr);
  }
  pl_set_str(&route.scheme, "sip");
  pl_set_str(&route.params, parameters.c_str());

  std::string head = "Max-Forwards: 70\r\n";
  for (const std::string& entry : routes_) head += "Route: " + entry + "\r\n";
  head += "To: " + to_ + "\r\nFrom: " + from_ + "\r\nCall-ID: " + callId_ +
          "\r\nCSeq: " + std::to_string(cseq) + " BYE\r\nContent-Length: 0\r\n\r\n";
  mbuf* request = mbuf_alloc(head.size());
  auto* pending = static_cast<Pending*>(mem_zalloc(sizeof(Pending), FreePending));
  if (request == nullptr || pending == nullptr || str_dup(&pending->who, who.c_str()) != 0) {
    mem_deref(request);
    mem_deref(pending);
    return ENOMEM;
  }
  (void)mbuf_write_mem(request, reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  request->pos = 0;
  pending->stack = static_cast<struct sip*>(mem_ref(stack));
  int err = sip_request(nullptr, stack, true, "BYE", -1, target.c_str(), -1, &route, request, 0,
                        nullptr, &OnResponse, pending);
  mem_deref(request);
  if (err != 0) mem_deref(pending);
  return err;
}

}  // namespace sipline
