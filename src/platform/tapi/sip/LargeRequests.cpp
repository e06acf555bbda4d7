#include "platform/tapi/sip/LargeRequests.h"

#include <cstdio>
#include <string_view>

namespace sipline {

namespace {

// A client transaction ends 64*T1 (32 s) after its request at the latest, and its UDP
// retransmissions then stop; its branch is kept a little longer.
constexpr std::chrono::seconds kRemembered{40};
constexpr std::size_t kRememberedRequests = 64;

std::string_view Text(const std::uint8_t* bytes, std::size_t length) {
  return {reinterpret_cast<const char*>(bytes), length};
}

// libre writes the top Via of its own requests as their second line, "Via: SIP/2.0/UDP ...".
// Where its transport is in a request whose top Via names `transport`; npos otherwise.
std::size_t TopViaTransport(std::string_view message, std::string_view transport) {
  if (message.substr(0, 8) == "SIP/2.0 ") return std::string_view::npos;
  std::size_t line = message.find("\r\n");
  if (line == std::string_view::npos) return line;
  constexpr std::string_view kVia = "\r\nVia: SIP/2.0/";
  std::size_t at = line + kVia.size();
  if (message.substr(line, kVia.size()) != kVia ||
      message.substr(at, transport.size()) != transport ||
      message.substr(at + transport.size(), 1) != " ") {
    return std::string_view::npos;
  }
  return at;
}

std::string BranchAt(std::string_view message, std::size_t via) {
  std::size_t end = message.find("\r\n", via);
  std::string_view line = message.substr(via, end - via);
  constexpr std::string_view kBranch = ";branch=";
  std::size_t start = line.find(kBranch);
  if (start == std::string_view::npos) return {};
  start += kBranch.size();
  return std::string(line.substr(start, line.find_first_of("; ,", start) - start));
}

}  // namespace

bool LargeRequests::TakeDatagram(const sa& destination, const mbuf* datagram) {
  std::string_view message = Text(mbuf_buf(datagram), mbuf_get_left(datagram));
  if (message.size() <= kMaxUdpRequest) return false;
  std::size_t via = TopViaTransport(message, "UDP");
  if (via == std::string_view::npos) return false;
  std::string branch = BranchAt(message, via);
  if (branch.empty()) return false;
  Forget();
  if (Request* earlier = Find(branch)) {
    if (earlier->path == Path::kTcp) return true;
    // TCP was refused or has not connected by the first retransmission: UDP after all.
    earlier->path = Path::kUdp;
    return false;
  }
  if (!tcp_) {
    if (!warned_) {
      warned_ = true;
      char where[64] = "";
      (void)re_snprintf(where, sizeof where, "%J", &destination);
      std::string method(message.substr(0, message.find(' ')));
      std::fprintf(stderr,
                   "sip: sent a %s of %zu bytes to %s over UDP, which may lose it: a request over "
                   "%zu bytes goes over TCP only with tcp in transport= (said once)\n",
                   method.c_str(), message.size(), where, kMaxUdpRequest);
    }
    return false;
  }
  std::string overTcp(message);
  overTcp.replace(via, 3, "TCP");
  mbuf* copy = mbuf_alloc(overTcp.size());
  if (copy == nullptr) return false;
  (void)mbuf_write_mem(copy, reinterpret_cast<const std::uint8_t*>(overTcp.data()), overTcp.size());
  copy->pos = 0;
  requests_.push_back({branch, Path::kConnecting, std::chrono::steady_clock::now()});
  // To the same address and port: RFC 3261 18.1.1 changes the transport, not the destination.
  int err = sip_send(stack_, nullptr, SIP_TRANSP_TCP, &destination, copy);
  mem_deref(copy);
  if (err == 0) return true;
  Find(branch)->path = Path::kUdp;
  return false;
}

void LargeRequests::Sent(sip_transp transport, const std::uint8_t* bytes, std::size_t length) {
  if (transport != SIP_TRANSP_TCP || length <= kMaxUdpRequest) return;
  std::string_view message = Text(bytes, length);
  std::size_t via = TopViaTransport(message, "TCP");
  if (via == std::string_view::npos) return;
  Request* request = Find(BranchAt(message, via));
  if (request != nullptr && request->path == Path::kConnecting) request->path = Path::kTcp;
}

LargeRequests::Request* LargeRequests::Find(const std::string& branch) {
  for (Request& request : requests_) {
    if (request.branch == branch) return &request;
  }
  return nullptr;
}

void LargeRequests::Forget() {
  const auto oldest = std::chrono::steady_clock::now() - kRemembered;
  while (!requests_.empty() &&
         (requests_.front().since < oldest || requests_.size() >= kRememberedRequests)) {
    requests_.pop_front();
  }
}

}  // namespace sipline
