#pragma once
// The settings of one SIP line, read from its lines.ini section.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/LineProvider.h"
#include "platform/tapi/sip/AddressFilter.h"

namespace sipline {

// A numeric address and a UDP port: "127.0.0.1:5060", "[::1]:5060", "192.0.2.7".
struct Endpoint {
  std::string host;  // numeric, without brackets
  std::uint16_t port = 0;
  bool ipv6 = false;

  std::string ToString() const;  // brackets around an IPv6 host
  bool IsWildcard() const;       // 0.0.0.0 or ::
};

std::optional<Endpoint> ParseEndpoint(const std::string& text, std::uint16_t defaultPort);

// Whether calls' audio is SRTP: never, when the caller offers keys (SDES over TLS, or
// DTLS-SRTP), or always.
enum class MediaEncryption { kOff, kOffer, kRequire };

// The SIP transports, in the order libre numbers them.
enum class SipTransport { kUdp, kTcp, kTls };
const char* TransportName(SipTransport transport);  // "udp", "tcp", "tls"

struct SipLineConfig {
  std::string lineName;
  Endpoint listen;
  // What the line listens on: UDP and TCP on the listen port, TLS on tlsPort.
  bool udp = true;
  bool tcp = false;
  bool tls = false;
  std::uint16_t tlsPort = 5061;
  // PEM files; the CA file checks the peers the line connects to (the system's CAs without).
  std::string tlsCertificate;
  std::string tlsKey;
  std::string tlsCa;
  // What SDP and Contact name behind NAT (a router that forwards the ports); empty host: the
  // address the line listens on.
  Endpoint publicAddress;
  MediaEncryption mediaEncryption = MediaEncryption::kOff;
  // How SRTP may be keyed: SDES (keys in SDP, over TLS only) and DTLS-SRTP.
  bool sdesKeying = true;
  bool dtlsKeying = true;
  std::uint16_t rtpPortMin = 10000;
  std::uint16_t rtpPortMax = 10998;

  // Registration; registrarHost is empty when the line takes direct calls only.
  std::string registrarHost;  // name or numeric address, without port
  std::uint16_t registrarPort = 5060;
  SipTransport registrarTransport = SipTransport::kUdp;
  std::string user;  // also the Contact user of direct calls
  std::string password;
  std::string authUser;
  std::uint32_t expires = 3600;

  // Who may call; nullopt means the default (the registrar, or anyone).
  std::optional<AddressFilter> allow;
  // Where the caller ID comes from: the identity the registrar or an address of `allow`
  // asserts, else From (kAsserted); or From alone.
  enum class CallerIdSource { kAsserted, kFrom } callerIdSource = CallerIdSource::kAsserted;
  std::uint32_t rtpTimeoutSeconds = 30;  // 0: never

  bool Registers() const { return !registrarHost.empty(); }
  bool Listens(SipTransport transport) const;
  // The port a transport listens on.
  std::uint16_t PortOf(SipTransport transport) const;
  std::string AddressOfRecord() const;  // user@registrarHost
  // What the Options dialog shows in its "Provider" column.
  std::string ProviderText() const;
};

// The line's settings, or nullopt with the reason in *error. The password never appears in
// an error.
std::optional<SipLineConfig> ParseSipLineConfig(const tapi::LineSection& section,
                                                std::string* error);
// Keys of the section that no SIP line reads (a misspelt key is otherwise silently lost).
std::vector<std::string> UnknownSipKeys(const tapi::LineSection& section);

}  // namespace sipline
