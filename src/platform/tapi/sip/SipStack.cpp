#include "platform/tapi/sip/SipStack.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/tapi/audio/AudioPort.h"
#include "platform/tapi/sip/CallerId.h"
#include "platform/tapi/sip/RawRequestScreen.h"
#include "platform/tapi/sip/ReLoop.h"
#include "platform/tapi/sip/RequestScreen.h"
#include "platform/tapi/sip/RequestSupport.h"
#include "platform/wave/WaveDevice.h"

namespace sipline {

namespace {

// BYEs and the unregistration get this long for their answers when the line closes.
constexpr std::uint64_t kCloseGraceMs = 2000;

std::atomic<tapi::ProviderCallId> nextCallId{1};

std::string Text(const pl& value) { return std::string(value.p ? value.p : "", value.l); }

// The local address that packets toward `peer` leave from (for a line bound to 0.0.0.0).
sa RoutedSource(const sa& peer, const sa& fallback) {
  sa local = fallback;
  int fd = ::socket(sa_af(&peer), SOCK_DGRAM, 0);
  if (fd < 0) return local;
  sockaddr_storage name{};
  socklen_t length = sizeof name;
  if (::connect(fd, &peer.u.sa, peer.len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length) == 0) {
    sa_set_sa(&local, reinterpret_cast<sockaddr*>(&name));
  }
  ::close(fd);
  return local;
}

// The addresses of the machine's interfaces that are up, in the family of `wildcard` and on
// its port. IPv6 link-local addresses are left out: without a zone they name no interface.
std::vector<sa> LocalAddresses(const sa& wildcard) {
  std::vector<sa> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != sa_af(&wildcard)) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    sa address{};
    if (sa_set_sa(&address, entry->ifa_addr) != 0 || sa_is_linklocal(&address)) continue;
    sa_set_port(&address, sa_port(&wildcard));
    found.push_back(address);
  }
  ::freeifaddrs(list);
  return found;
}

bool CollectHeader(const sip_hdr* header, const sip_msg* /*msg*/, void* arg) {
  static_cast<std::vector<std::string>*>(arg)->push_back(Text(header->val));
  return false;
}

CallerHeaders HeadersOf(const sip_msg* msg, bool trustAsserted) {
  CallerHeaders headers;
  headers.from = Text(msg->from.val);
  (void)sip_msg_hdr_apply(msg, true, SIP_HDR_P_ASSERTED_IDENTITY, &CollectHeader,
                          &headers.assertedIdentities);
  (void)sip_msg_xhdr_apply(msg, true, "Remote-Party-ID", &CollectHeader, &headers.remotePartyIds);
  if (const sip_hdr* privacy = sip_msg_hdr(msg, SIP_HDR_PRIVACY))
    headers.privacy = Text(privacy->val);
  headers.trustAsserted = trustAsserted;
  return headers;
}

// Who a turned-away caller was, for the operator.
std::string Who(const std::string& callerId, const sip_msg* msg) {
  std::string caller = callerId.empty() ? "without caller ID" : callerId;
  return "caller " + caller + " from " + SourceOf(msg);
}

// What the caller (in a Warning) and the operator read of an offer turned away for its
// encryption.
struct EncryptionRefusal {
  std::string warning;
  std::string why;
};

EncryptionRefusal RefusalFor(const SipLineConfig& config) {
  if (config.mediaEncryption == MediaEncryption::kOff) {
    return {"this line takes no SRTP", "encrypted media, which this line does not take"};
  }
  std::string keyed = !config.dtlsKeying   ? "keyed in SDP over TLS"
                      : !config.sdesKeying ? "keyed by DTLS-SRTP"
                                           : "keyed in SDP over TLS or by DTLS-SRTP";
  if (config.mediaEncryption == MediaEncryption::kRequire) {
    return {"this line takes SRTP " + keyed + " only, and requires it",
            "this line requires SRTP " + keyed};
  }
  return {"this line takes SRTP " + keyed + " only",
          "encrypted media this line takes only " + keyed};
}

void TurnedAway(const std::string& who, const char* why) {
  std::fprintf(stderr, "sip: turned away %s: %s\n", who.c_str(), why);
}

}  // namespace

SipStack::SipStack(const SipLineConfig& config, LineReports* line) : config_(config), line_(line) {
  tmr_init(&reapTimer_);
  tmr_init(&graceTimer_);
  if (config_.Registers()) {
    if (std::optional<IpAddress> numeric = IpAddress::Parse(config_.registrarHost)) {
      registrarAddresses_.Add(*numeric);
    }
  }
}

SipStack::~SipStack() {
  tmr_cancel(&reapTimer_);
  tmr_cancel(&graceTimer_);
  calls_.clear();
  outputs_.clear();
  clock_.Clear();
  registration_.reset();
  DropDatagramScreens();
  if (stack_ != nullptr) sip_set_trace_handler(stack_, nullptr);
  mem_deref(requests_);
  mem_deref(sessions_);
  mem_deref(screen_);
  if (!stackClosing_) {
    mem_deref(stack_);
  } else if (stackResurrected_) {
    // The exit handler's own reference: the stack has finished and frees itself now.
    mem_deref(stack_);
  }
  mem_deref(dns_);
  mem_deref(tls_);
}

int SipStack::Start() {
  int err = sa_set_str(&listen_, config_.listen.host.c_str(), config_.listen.port);
  if (err != 0) return err;
  // libre's DNS client holds a socket on a port of the kernel's choosing on every address,
  // which another line of a farm may need; so only a line that may meet names has one.
  sa servers[4];
  std::uint32_t serverCount = 4;
  char domain[64] = "";
  if (LooksUpNames() && dns_srv_get(domain, sizeof domain, servers, &serverCount) == 0 &&
      serverCount > 0) {
    (void)dnsc_alloc(&dns_, nullptr, servers, serverCount);
  }
  if (config_.tls && (err = MakeSipTls(config_, &tls_)) != 0) {
    std::fprintf(stderr, "sip: the line on %s cannot start without its TLS\n",
                 config_.listen.ToString().c_str());
    return err;
  }
  if (config_.dtlsKeying && config_.mediaEncryption != MediaEncryption::kOff) {
    std::string why;
    dtls_ = DtlsIdentity::Make(&why);
    if (dtls_ == nullptr) {
      std::fprintf(stderr, "sip: the line on %s cannot start: %s\n",
                   config_.listen.ToString().c_str(), why.c_str());
      return EPROTO;
    }
  }
  err = sip_alloc(&stack_, dns_, 32, 32, 32, "Quorvane", &SipStack::OnExit, this);
  if (err == 0) {
    largeRequests_ = std::make_unique<LargeRequests>(stack_, config_.tcp);
    sip_set_trace_handler(stack_, &SipStack::OnTrace);
    err = config_.listen.IsWildcard() ? ListenOnEveryAddress() : Listen(listen_);
    if (err != 0) return err;
  }
  // Ahead of the sessions' listener, so that a malformed request reaches no dialog.
  if (err == 0) err = sip_listen(&screen_, stack_, true, &SipStack::OnAnyRequest, this);
  if (err == 0) err = sipsess_listen(&sessions_, stack_, 32, &SipStack::OnInvite, this);
  if (err == 0) err = sip_listen(&requests_, stack_, true, &SipStack::OnRequest, this);
  if (err == 0) ShowTheScreenEachSocket();
  if (err == 0 && config_.Registers()) {
    registration_ = std::make_unique<SipRegistration>(config_, [this](const sa& registrar) {
      if (std::optional<IpAddress> ip = IpAddress::FromSockaddr(&registrar.u.sa)) {
        if (!registrarAddresses_.Allows(*ip)) registrarAddresses_.Add(*ip);
      }
    });
    err = registration_->Start(stack_, RegistrationContact());
  }
  if (err != 0) {
    char reason[128];
    std::fprintf(stderr, "sip: the line on %s cannot start: %s\n",
                 config_.listen.ToString().c_str(), str_error(err, reason, sizeof reason));
  }
  return err;
}

int SipStack::Listen(const sa& address) {
  for (SipTransport transport : {SipTransport::kUdp, SipTransport::kTcp, SipTransport::kTls}) {
    if (!config_.Listens(transport)) continue;
    if (int err = ListenWith(transport, address); err != 0) return err;
  }
  return 0;
}

int SipStack::ListenWith(SipTransport transport, const sa& address) {
  sa local = address;
  sa_set_port(&local, config_.PortOf(transport));
  int err = transport == SipTransport::kUdp ? sip_transp_add(stack_, SIP_TRANSP_UDP, &local)
            : transport == SipTransport::kTcp
                ? sip_transp_add(stack_, SIP_TRANSP_TCP, &local)
                : sip_transp_add(stack_, SIP_TRANSP_TLS, &local, tls_);
  if (err != 0) {
    char host[64] = "";
    char reason[128];
    (void)sa_ntop(&local, host, sizeof host);
    bool v6 = sa_af(&local) == AF_INET6;
    std::fprintf(stderr, "sip: cannot listen on %s%s%s:%u (%s): %s\n", v6 ? "[" : "", host,
                 v6 ? "]" : "", sa_port(&local), TransportName(transport),
                 str_error(err, reason, sizeof reason));
  }
  return err;
}

// libre takes no wildcard transport, so the line listens on each address of the machine;
// a request is answered from the address it came to. Requests of our own (REGISTER, BYE)
// leave from libre's first transport of the family, so that one is the address toward the
// registrar or the default route, and loopback, which reaches no other host, comes last.
int SipStack::ListenOnEveryAddress() {
  // Port 0 would give each address a port of its own, none of them the Contact's.
  if (config_.listen.port == 0) {
    std::fprintf(stderr,
                 "sip: cannot listen on %s: a line on every address needs a port other than 0\n",
                 config_.listen.ToString().c_str());
    return EINVAL;
  }
  std::vector<sa> addresses = LocalAddresses(listen_);
  if (addresses.empty()) {
    std::fprintf(stderr, "sip: cannot listen on %s: the machine has no address of that kind\n",
                 config_.listen.ToString().c_str());
    return EADDRNOTAVAIL;
  }
  sa preferred{};
  if (config_.Registers() &&
      sa_set_str(&preferred, config_.registrarHost.c_str(), config_.registrarPort) == 0) {
    preferred = RoutedSource(preferred, preferred);
  } else if (net_default_source_addr_get(sa_af(&listen_), &preferred) != 0) {
    sa_init(&preferred, AF_UNSPEC);
  }
  auto rank = [&preferred](const sa& address) {
    if (sa_cmp(&address, &preferred, SA_ADDR)) return 0;
    return sa_is_loopback(&address) ? 2 : 1;
  };
  std::stable_sort(addresses.begin(), addresses.end(),
                   [&rank](const sa& a, const sa& b) { return rank(a) < rank(b); });
  for (const sa& address : addresses) {
    if (int err = Listen(address); err != 0) return err;
  }
  return 0;
}

// A registrar given by name, or callers from anywhere, whose Contacts may name their hosts.
// A line that only a numeric registrar or the addresses of `allow` may call (a farm's line,
// behind its front) takes callers relayed by those, whose Contacts name addresses.
bool SipStack::LooksUpNames() const {
  if (config_.Registers()) return !IpAddress::Parse(config_.registrarHost).has_value();
  return !config_.allow.has_value();
}

bool SipStack::InCall() const {
  return std::any_of(calls_.begin(), calls_.end(),
                     [](const auto& entry) { return !entry.second->Ended(); });
}

bool SipStack::MayCall(const sa& source) const {
  if (config_.allow) return config_.allow->Allows(&source.u.sa);
  if (config_.Registers()) return registrarAddresses_.Allows(&source.u.sa);
  return true;
}

// The registrar, and the PBX or carrier `allow` names, vouch for the identities they assert.
bool SipStack::TrustsAssertedIdentity(const sa& source) const {
  if (config_.callerIdSource == SipLineConfig::CallerIdSource::kFrom) return false;
  return registrarAddresses_.Allows(&source.u.sa) ||
         (config_.allow && config_.allow->Allows(&source.u.sa));
}

sa SipStack::AdvertisedAddress(const sa& peer) const {
  if (!config_.publicAddress.host.empty()) {
    sa outside{};
    (void)sa_set_str(&outside, config_.publicAddress.host.c_str(), config_.publicAddress.port);
    return outside;
  }
  if (!config_.listen.IsWildcard()) return listen_;
  return RoutedSource(peer, listen_);
}

std::string SipStack::ContactUser(const sa& peer) const {
  if (!config_.listen.IsWildcard()) return config_.user;
  char host[64] = "";
  sa local = AdvertisedAddress(peer);
  (void)sa_ntop(&local, host, sizeof host);
  bool v6 = sa_af(&local) == AF_INET6;
  return "sip:" + config_.user + "@" + (v6 ? "[" + std::string(host) + "]" : std::string(host)) +
         ":" + std::to_string(config_.listen.port);
}

namespace {

std::string UriHost(const sa& address) {
  char host[64] = "";
  (void)sa_ntop(&address, host, sizeof host);
  return sa_af(&address) == AF_INET6 ? "[" + std::string(host) + "]" : std::string(host);
}

SipTransport TransportOf(const sip_msg* msg) {
  if (msg->tp == SIP_TRANSP_TLS) return SipTransport::kTls;
  return msg->tp == SIP_TRANSP_TCP ? SipTransport::kTcp : SipTransport::kUdp;
}

}  // namespace

// The port of a request's own socket, but behind NAT the one the router forwards. A caller
// on a connection the line opened (to its registrar) reaches it again on that connection.
std::string SipStack::ContactFor(const sip_msg* request) const {
  SipTransport transport = TransportOf(request);
  bool sips = pl_strcasecmp(&request->uri.scheme, "sips") == 0;
  sa local = AdvertisedAddress(request->src);
  std::uint16_t port = sa_port(&request->dst);
  if (!config_.publicAddress.host.empty()) {
    port = transport == SipTransport::kTls ? config_.tlsPort : config_.publicAddress.port;
  }
  std::string uri = std::string(sips ? "sips:" : "sip:") + config_.user + "@" + UriHost(local) +
                    ":" + std::to_string(port);
  if (transport != SipTransport::kUdp && !sips)
    uri += std::string(";transport=") + TransportName(transport);
  return uri;
}

// Over TCP and TLS libre names the connection's own address and port, where the registrar
// sends the line's calls back on that connection; behind NAT the router's address instead.
std::string SipStack::RegistrationContact() const {
  SipTransport transport = config_.registrarTransport;
  if (!config_.publicAddress.host.empty()) {
    std::uint16_t port =
        transport == SipTransport::kTls ? config_.tlsPort : config_.publicAddress.port;
    std::string uri = "sip:" + config_.user + "@" + UriHost(AdvertisedAddress(listen_)) + ":" +
                      std::to_string(port);
    if (transport != SipTransport::kUdp)
      uri += std::string(";transport=") + TransportName(transport);
    return uri;
  }
  if (transport != SipTransport::kUdp || !config_.listen.IsWildcard()) return config_.user;
  sa toward = listen_;
  (void)sa_set_str(&toward, config_.registrarHost.c_str(), config_.registrarPort);
  return ContactUser(toward);
}

// libre gives no way to its transports' sockets but the requests that come in on them, and
// it reads datagrams into 8 KB until told otherwise. A request of our own to each address,
// sent before any caller's can come, shows the screen every socket first.
void SipStack::ShowTheScreenEachSocket() {
  if (!config_.udp) return;
  std::vector<sa> addresses;
  if (config_.listen.IsWildcard()) {
    addresses = LocalAddresses(listen_);
  } else if (sa bound{}; sip_transp_laddr(stack_, &bound, SIP_TRANSP_UDP, &listen_) == 0) {
    addresses.push_back(bound);
  }
  probeBranch_ = "z9hG4bKscreen" + std::to_string(rand_u64());
  for (const sa& address : addresses) {
    char where[64] = "";
    (void)re_snprintf(where, sizeof where, "%J", &address);
    std::string probe = std::string("OPTIONS sip:") + where + " SIP/2.0\r\nVia: SIP/2.0/UDP " +
                        where + ";branch=" + probeBranch_ + "\r\n\r\n";
    int fd = ::socket(sa_af(&address), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    (void)::sendto(fd, probe.data(), probe.size(), 0, &address.u.sa, address.len);
    ::close(fd);
  }
}

void SipStack::ScreenDatagramsOf(const sip_msg* msg) {
  if (msg->tp != SIP_TRANSP_UDP || msg->sock == nullptr) return;
  auto* socket = static_cast<udp_sock*>(msg->sock);
  for (const auto& screen : datagramScreens_) {
    if (screen->socket == socket) return;
  }
  auto screen = std::make_unique<DatagramScreen>(DatagramScreen{this, socket, nullptr});
  if (udp_register_helper(&screen->helper, socket, 0, &SipStack::OnSend, &SipStack::OnDatagram,
                          screen.get()) == 0) {
    datagramScreens_.push_back(std::move(screen));
  }
}

void SipStack::DropDatagramScreens() {
  for (const auto& screen : datagramScreens_) mem_deref(screen->helper);
  datagramScreens_.clear();
}

bool SipStack::OnDatagram(sa* src, mbuf* datagram, void* arg) {
  auto* screen = static_cast<DatagramScreen*>(arg);
  auto& answered = screen->stack->rawAnswers_;
  const std::size_t start = datagram->pos;
  std::string text(reinterpret_cast<const char*>(mbuf_buf(datagram)), mbuf_get_left(datagram));
  const std::size_t received = text.size();
  const std::size_t key = std::hash<std::string>{}(text);
  auto earlier = std::find_if(answered.begin(), answered.end(),
                              [key](const auto& entry) { return entry.first == key; });
  RawVerdict verdict;
  if (earlier != answered.end()) {
    verdict.kind = RawVerdict::kAnswer;
    verdict.response = earlier->second;
  } else {
    verdict = ScreenDatagram(&text);
    if (verdict.kind == RawVerdict::kPass) {
      if (std::optional<std::string> refusal = screen->stack->RefuseStrangersCancel(text, *src)) {
        verdict = {RawVerdict::kAnswer, *refusal, "", ""};
      }
    }
  }
  char from[64] = "";
  (void)re_snprintf(from, sizeof from, "%J", src);
  switch (verdict.kind) {
    case RawVerdict::kPass:
      if (text.size() != received) {
        datagram->pos = start;
        datagram->end = start;
        (void)mbuf_write_mem(datagram, reinterpret_cast<const std::uint8_t*>(text.data()),
                             text.size());
        datagram->pos = start;
      }
      return false;
    case RawVerdict::kDrop:
      std::fprintf(stderr, "sip: dropped a malformed %s from %s (%s): it cannot be answered\n",
                   verdict.method.c_str(), from, verdict.reason.c_str());
      return true;
    case RawVerdict::kAnswer:
      break;
  }
  mbuf* response = mbuf_alloc(verdict.response.size());
  if (response != nullptr) {
    (void)mbuf_write_mem(response, reinterpret_cast<const std::uint8_t*>(verdict.response.data()),
                         verdict.response.size());
    response->pos = 0;
    (void)udp_send(screen->socket, src, response);
    mem_deref(response);
  }
  if (earlier != answered.end()) return true;
  constexpr std::size_t kRememberedAnswers = 64;
  answered.emplace_back(key, verdict.response);
  if (answered.size() > kRememberedAnswers) answered.pop_front();
  if (!verdict.reason.empty()) {
    std::fprintf(stderr, "sip: refused a malformed %s from %s: %s\n", verdict.method.c_str(), from,
                 verdict.reason.c_str());
  }
  return true;
}

bool SipStack::OnSend(int* err, sa* dst, mbuf* datagram, void* arg) {
  auto* screen = static_cast<DatagramScreen*>(arg);
  if (!screen->stack->largeRequests_->TakeDatagram(*dst, datagram)) return false;
  *err = 0;
  return true;
}

void SipStack::OnTrace(bool sent, sip_transp transport, const sa* /*src*/, const sa* /*dst*/,
                       const std::uint8_t* bytes, std::size_t length, void* arg) {
  if (sent) static_cast<SipStack*>(arg)->largeRequests_->Sent(transport, bytes, length);
}

bool SipStack::OnAnyRequest(const sip_msg* msg, void* arg) {
  auto* self = static_cast<SipStack*>(arg);
  ReadWholeDatagrams(msg);
  self->ScreenDatagramsOf(msg);
  if (pl_strcmp(&msg->via.branch, self->probeBranch_.c_str()) == 0) return true;
  return RefuseMalformed(self->stack_, msg) || self->RefuseStranger(msg) ||
         RefuseUnsupported(self->stack_, msg);
}

// `allow` holds for every request, not the first INVITE alone, and a request of a call
// comes from where that call's caller is: its Call-ID and tags are no secret to anyone who
// sees the call's packets. A new INVITE is turned away later, with the caller's ID.
bool SipStack::RefuseStranger(const sip_msg* msg) {
  if (msg->to.tag.l == 0 && pl_strcmp(&msg->met, "INVITE") == 0) return false;
  const char* why = WhyAStranger(msg);
  if (why == nullptr) return false;
  std::string what = MethodOf(msg) + " from " + SourceOf(msg);
  if (pl_strcmp(&msg->met, "ACK") == 0) {
    std::fprintf(stderr, "sip: dropped an %s: %s\n", what.c_str(), why);
    return true;
  }
  (void)sip_treply(nullptr, stack_, msg, 403, "Forbidden");
  std::fprintf(stderr, "sip: refused %s: %s (403)\n", what.c_str(), why);
  return true;
}

const char* SipStack::WhyAStranger(const sip_msg* msg) const {
  if (!MayCall(msg->src)) return "not allowed to call this line";
  for (const auto& [id, call] : calls_) {
    if (call->Concerns(msg) && !call->FromCaller(msg->src)) {
      return "not from where the call's caller is";
    }
  }
  return nullptr;
}

// libre's transactions take a CANCEL that matches an INVITE before any listener sees it, so
// a stranger's is refused as it arrives; the 403, when it is one.
std::optional<std::string> SipStack::RefuseStrangersCancel(const std::string& datagram,
                                                           const sa& source) const {
  if (datagram.compare(0, 7, "CANCEL ") != 0) return std::nullopt;
  mbuf* buffer = mbuf_alloc(datagram.size());
  if (buffer == nullptr) return std::nullopt;
  (void)mbuf_write_mem(buffer, reinterpret_cast<const std::uint8_t*>(datagram.data()),
                       datagram.size());
  buffer->pos = 0;
  sip_msg* msg = nullptr;
  const char* why = nullptr;
  if (sip_msg_decode(&msg, buffer) == 0) {
    msg->src = source;
    why = WhyAStranger(msg);
  }
  mem_deref(msg);
  mem_deref(buffer);
  if (why == nullptr) return std::nullopt;
  char from[64] = "";
  (void)re_snprintf(from, sizeof from, "%J", &source);
  std::fprintf(stderr, "sip: refused CANCEL from %s: %s (403)\n", from, why);
  return ResponseTo(datagram, 403, "Forbidden");
}

void SipStack::OnInvite(const sip_msg* msg, void* arg) {
  static_cast<SipStack*>(arg)->TakeInvite(msg);
}

void SipStack::TakeInvite(const sip_msg* msg) {
  if (stackClosing_) {
    (void)sip_treply(nullptr, stack_, msg, 503, "Service Unavailable");
    return;
  }
  CallerIdentity identity = CallerIdOf(HeadersOf(msg, TrustsAssertedIdentity(msg->src)));
  const std::string& callerId = identity.callerId;
  std::string who = Who(callerId, msg);
  if (identity.cut) {
    std::fprintf(stderr, "sip: the caller ID of the call from %s is cut to %zu characters: %s\n",
                 SourceOf(msg).c_str(), tapi::kMaxCallerIdLength, callerId.c_str());
  }

  if (!MayCall(msg->src)) {
    (void)sip_treply(nullptr, stack_, msg, 403, "Forbidden");
    TurnedAway(who, "not allowed to call this line (403)");
    return;
  }
  // RFC 5630: a sips: URI asks for TLS on every hop, and this one came without.
  if (pl_strcasecmp(&msg->uri.scheme, "sips") == 0 && msg->tp != SIP_TRANSP_TLS) {
    (void)sip_treply(nullptr, stack_, msg, 416, "Unsupported URI Scheme");
    TurnedAway(who, "a sips: call that did not come over TLS (416)");
    return;
  }
  if (InCall()) {
    (void)sip_treply(nullptr, stack_, msg, 486, "Busy Here");
    TurnedAway(who, "the line is busy with another call (486)");
    return;
  }

  tapi::ProviderCallId id = nextCallId++;
  auto port = std::make_shared<callaudio::AudioPort>();
  auto output = std::make_shared<CallOutput>(port);
  auto call = std::make_unique<SipCall>(id, static_cast<CallReports*>(this), output, &clock_);
  std::string contact = ContactFor(msg);
  CallSetup setup;
  setup.stack = stack_;
  setup.sessions = sessions_;
  setup.contactUser = contact.c_str();
  setup.who = who;
  setup.rtpAdvertised = AdvertisedAddress(msg->src);
  setup.rtpBind = listen_;
  setup.rtpPortMin = config_.rtpPortMin;
  setup.rtpPortMax = config_.rtpPortMax;
  setup.rtpTimeoutSeconds = config_.rtpTimeoutSeconds;
  setup.security.encryption = config_.mediaEncryption;
  setup.security.sdes = config_.sdesKeying;
  setup.security.dtls = dtls_.get();
  setup.staleSources = RecentSources();
  std::uint16_t refusal = call->Accept(msg, setup);
  if (refusal == 488 && call->RefusedEncryption()) {
    EncryptionRefusal refused = RefusalFor(config_);
    (void)sip_treplyf(nullptr, nullptr, stack_, msg, false, 488, "Not Acceptable Here",
                      "Warning: 305 Quorvane \"Incompatible media encryption: %s\"\r\n"
                      "Content-Length: 0\r\n\r\n",
                      refused.warning.c_str());
    TurnedAway(who, (refused.why + " (488)").c_str());
    return;
  }
  if (refusal == 488) {
    (void)sip_treplyf(nullptr, nullptr, stack_, msg, false, 488, "Not Acceptable Here",
                      "Warning: 305 Quorvane \"Incompatible media format: this line takes "
                      "PCMU/8000 and PCMA/8000\"\r\n"
                      "Content-Length: 0\r\n\r\n");
    TurnedAway(who, call->OfferUnreadable()
                        ? "the audio of its offer cannot be read (488)"
                        : "no codec in common, this line takes PCMU and PCMA (488)");
    return;
  }
  if (refusal != 0) {
    (void)sip_treply(nullptr, stack_, msg, refusal, "Server Internal Error");
    return;
  }

  std::optional<UINT> device = wave::RegisterWaveOutDevice(
      [port] { return std::make_unique<callaudio::CallWaveDevice>(port); });
  clock_.Add(output);
  outputs_[id] = output;
  SipCall* taken = call.get();
  calls_[id] = std::move(call);
  line_->Offered(id, callerId, device);
  line_->Ringing(id);
  taken->StartRinging();
}

// Out-of-dialog requests other than INVITE, from those who may call: OPTIONS (a registrar's
// or PBX's keep-alive) is answered as an INVITE would be (RFC 3261 11.2), so that a front
// sees which lines are in a call.
bool SipStack::OnRequest(const sip_msg* msg, void* arg) {
  auto* self = static_cast<SipStack*>(arg);
  // Methods of SIP this line has no use for get 405 (RFC 3261 8.2.1); unknown ones, libre's 501.
  static constexpr const char* kKnown[] = {"REGISTER", "SUBSCRIBE", "NOTIFY", "PUBLISH",
                                           "MESSAGE",  "REFER",     "UPDATE", "PRACK"};
  bool known = std::any_of(std::begin(kKnown), std::end(kKnown),
                           [msg](const char* method) { return pl_strcmp(&msg->met, method) == 0; });
  if (pl_strcmp(&msg->met, "OPTIONS") != 0 && !known) return false;
  if (!known && self->InCall()) {
    (void)sip_treply(nullptr, self->stack_, msg, 486, "Busy Here");
    return true;
  }
  (void)sip_treplyf(nullptr, nullptr, self->stack_, msg, false, known ? 405 : 200,
                    known ? "Method Not Allowed" : "OK",
                    "Allow: INVITE, ACK, BYE, CANCEL, INFO, OPTIONS\r\n"
                    "Content-Length: 0\r\n\r\n");
  return true;
}

void SipStack::Answer(tapi::ProviderCallId call) {
  if (auto it = calls_.find(call); it != calls_.end()) it->second->Answer();
}

void SipStack::Drop(tapi::ProviderCallId call) {
  auto it = calls_.find(call);
  if (it == calls_.end() || it->second->Ended()) return;
  it->second->Hangup();
  Dropped(call);
}

void SipStack::Release(tapi::ProviderCallId call) {
  if (auto it = calls_.find(call); it != calls_.end()) {
    it->second->Hangup();
    ScheduleReap();
  }
  if (auto it = outputs_.find(call); it != outputs_.end()) {
    it->second->Release();
    outputs_.erase(it);
  }
}

void SipStack::MonitorKeys(tapi::ProviderCallId call, bool on) {
  if (auto it = calls_.find(call); it != calls_.end()) it->second->MonitorKeys(on);
}

void SipStack::Shutdown() {
  stackClosing_ = true;
  calls_.clear();
  outputs_.clear();
  clock_.Clear();
  registration_.reset();
  requests_ = static_cast<sip_lsnr*>(mem_deref(requests_));
  sessions_ = static_cast<sipsess_sock*>(mem_deref(sessions_));
  screen_ = static_cast<sip_lsnr*>(mem_deref(screen_));
  // The screens stay until the stack is freed: the BYEs and the unregistration that are
  // under way may still be too large for UDP.
  tmr_start(&graceTimer_, kCloseGraceMs, &SipStack::OnGraceOver, this);
  sip_close(stack_, false);
}

void SipStack::OnExit(void* arg) {
  auto* self = static_cast<SipStack*>(arg);
  self->stackResurrected_ = true;
  tmr_cancel(&self->graceTimer_);
  ReLoop::Quit();
}

void SipStack::OnGraceOver(void* arg) {
  auto* self = static_cast<SipStack*>(arg);
  sip_close(self->stack_, true);
  ReLoop::Quit();
}

void SipStack::ScheduleReap() { tmr_start(&reapTimer_, 0, &SipStack::OnReap, this); }

// Ended calls go on a turn of their own, never inside one of their own handlers.
void SipStack::OnReap(void* arg) {
  auto* self = static_cast<SipStack*>(arg);
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [id, call] : self->calls_) {
    std::optional<sa> named = call->Ended() ? call->NamedRtpSource() : std::nullopt;
    if (named) self->endedSources_.push_back({now, *named});
  }
  std::erase_if(self->calls_, [](const auto& entry) { return entry.second->Ended(); });
}

std::vector<sa> SipStack::RecentSources() {
  const auto oldest = std::chrono::steady_clock::now() - kStaleSourceTime;
  while (!endedSources_.empty() &&
         (endedSources_.front().first < oldest || endedSources_.size() > kStaleSources)) {
    endedSources_.pop_front();
  }
  std::vector<sa> sources;
  for (const auto& [ended, source] : endedSources_) sources.push_back(source);
  return sources;
}

void SipStack::Ringing(tapi::ProviderCallId call) { line_->Ringing(call); }
void SipStack::Connected(tapi::ProviderCallId call) { line_->Connected(call); }
void SipStack::HungUp(tapi::ProviderCallId call) {
  ScheduleReap();
  line_->HungUp(call);
}
void SipStack::Dropped(tapi::ProviderCallId call) {
  ScheduleReap();
  line_->Dropped(call);
}
void SipStack::Key(tapi::ProviderCallId call, char key) { line_->Key(call, key); }

}  // namespace sipline
