#include "platform/tapi/sip/SipConfig.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <initializer_list>
#include <set>
#include <utility>

namespace sipline {

namespace {

template <typename Number>
bool ParseNumber(const std::string& text, Number min, Number max, Number* value) {
  Number parsed{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  if (parsed < min || parsed > max) return false;
  *value = parsed;
  return true;
}

std::string Key(const tapi::LineSection& section, const std::string& name) {
  auto it = section.keys.find(name);
  return it == section.keys.end() ? std::string() : it->second;
}

// The transport a registrar URI's parameters ask for; nullopt for one unknown.
std::optional<SipTransport> TransportParameter(const std::string& params, SipTransport given) {
  std::string lower;
  for (char c : params)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  size_t at = lower.find(";transport=");
  if (at == std::string::npos) return given;
  std::string name = lower.substr(at + 11);
  name = name.substr(0, name.find(';'));
  if (name == "udp" && given != SipTransport::kTls) return SipTransport::kUdp;
  if (name == "tcp" && given != SipTransport::kTls) return SipTransport::kTcp;
  if (name == "tls") return SipTransport::kTls;
  return std::nullopt;
}

// "host", "host:port", "sip:host:port;params", "sips:host", "[v6]:port", with
// ";transport=tcp" or "tls".
bool ParseRegistrar(std::string text, SipLineConfig* config) {
  SipTransport transport = SipTransport::kUdp;
  if (text.rfind("sips:", 0) == 0) {
    text = text.substr(5);
    transport = SipTransport::kTls;
  } else if (text.rfind("sip:", 0) == 0) {
    text = text.substr(4);
  }
  size_t semicolon = text.find(';');
  std::optional<SipTransport> asked =
      TransportParameter(semicolon == std::string::npos ? "" : text.substr(semicolon), transport);
  if (!asked) return false;
  config->registrarTransport = *asked;
  // RFC 3263: TLS without a port is 5061.
  if (*asked == SipTransport::kTls) config->registrarPort = 5061;
  text = text.substr(0, semicolon);
  if (text.empty() || text.find('@') != std::string::npos) return false;
  std::string host = text;
  std::string port;
  if (text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      port = text.substr(close + 2);
    }
  } else if (size_t colon = text.find(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':';
    if (!ok) return false;
  }
  config->registrarHost = host;
  if (!port.empty() && !ParseNumber<std::uint16_t>(port, 1, 65535, &config->registrarPort)) {
    return false;
  }
  return true;
}

const std::set<std::string>& KnownKeys() {
  static const std::set<std::string> keys = {
      "type",        "name",      "listen",         "rtp_ports",        "registrar",
      "user",        "password",  "auth_user",      "expires",          "allow",
      "rtp_timeout", "caller_id", "transport",      "tls_port",         "tls_certificate",
      "tls_key",     "tls_ca",    "public_address", "media_encryption", "srtp_keying"};
  return keys;
}

// "udp", "tcp,tls", "udp, tcp, tls": each name of `names` at most once.
bool ParseNameList(const std::string& text,
                   std::initializer_list<std::pair<const char*, bool*>> names) {
  for (const auto& [name, chosen] : names) *chosen = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string name =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    bool* chosen = nullptr;
    for (const auto& [known, flag] : names) {
      if (name == known) chosen = flag;
    }
    if (chosen == nullptr || *chosen) return false;
    *chosen = true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace

const char* TransportName(SipTransport transport) {
  switch (transport) {
    case SipTransport::kTcp:
      return "tcp";
    case SipTransport::kTls:
      return "tls";
    case SipTransport::kUdp:
      break;
  }
  return "udp";
}

bool SipLineConfig::Listens(SipTransport transport) const {
  switch (transport) {
    case SipTransport::kTcp:
      return tcp;
    case SipTransport::kTls:
      return tls;
    case SipTransport::kUdp:
      break;
  }
  return udp;
}

std::uint16_t SipLineConfig::PortOf(SipTransport transport) const {
  return transport == SipTransport::kTls ? tlsPort : listen.port;
}

std::string Endpoint::ToString() const {
  std::string text = ipv6 ? "[" + host + "]" : host;
  return text + ":" + std::to_string(port);
}

// Any spelling of the unspecified address ("::", "::0", "0:0::").
bool Endpoint::IsWildcard() const {
  std::optional<IpAddress> ip = IpAddress::Parse(host);
  if (!ip) return false;
  return std::all_of(ip->bytes.begin(), ip->bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::optional<Endpoint> ParseEndpoint(const std::string& text, std::uint16_t defaultPort) {
  Endpoint endpoint;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    endpoint.host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      port = text.substr(close + 2);
      if (port.empty()) return std::nullopt;
    }
  } else if (size_t colon = text.find(':');
             colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
    endpoint.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  } else {
    endpoint.host = text;
  }
  std::optional<IpAddress> ip = IpAddress::Parse(endpoint.host);
  if (!ip) return std::nullopt;
  endpoint.ipv6 = ip->ipv6;
  endpoint.port = defaultPort;
  if (!port.empty() && !ParseNumber<std::uint16_t>(port, 0, 65535, &endpoint.port)) {
    return std::nullopt;
  }
  return endpoint;
}

std::string SipLineConfig::AddressOfRecord() const {
  bool v6 = registrarHost.find(':') != std::string::npos;
  return user + "@" + (v6 ? "[" + registrarHost + "]" : registrarHost);
}

std::string SipLineConfig::ProviderText() const {
  if (Registers()) return "SIP, registered as " + AddressOfRecord();
  return "SIP, direct calls on " + listen.ToString();
}

std::optional<SipLineConfig> ParseSipLineConfig(const tapi::LineSection& section,
                                                std::string* error) {
  SipLineConfig config;
  auto fail = [&](const std::string& why) {
    *error = "sip: line \"" + section.name + "\": " + why;
    return std::nullopt;
  };

  config.lineName = Key(section, "name");
  if (config.lineName.empty()) config.lineName = section.name;

  std::string listen = Key(section, "listen");
  std::optional<Endpoint> endpoint =
      ParseEndpoint(listen.empty() ? "127.0.0.1:5060" : listen, 5060);
  if (!endpoint) return fail("listen is not address:port: \"" + listen + "\"");
  config.listen = *endpoint;

  if (std::string ports = Key(section, "rtp_ports"); !ports.empty()) {
    size_t dash = ports.find('-');
    bool ok = dash != std::string::npos &&
              ParseNumber<std::uint16_t>(ports.substr(0, dash), 1024, 65534, &config.rtpPortMin) &&
              ParseNumber<std::uint16_t>(ports.substr(dash + 1), 1025, 65534, &config.rtpPortMax) &&
              config.rtpPortMax > config.rtpPortMin;
    if (!ok) return fail("rtp_ports is not a range such as 10000-10998: \"" + ports + "\"");
  }

  config.user = Key(section, "user");
  config.password = Key(section, "password");
  config.authUser = Key(section, "auth_user");
  if (std::string registrar = Key(section, "registrar"); !registrar.empty()) {
    if (!ParseRegistrar(registrar, &config)) {
      return fail("registrar is not host[:port]: \"" + registrar + "\"");
    }
    if (config.user.empty()) return fail("a registrar needs a user");
  }
  for (char c : config.user) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) ||
              std::string("-_.!~*'()&=+$,;?/").find(c) != std::string::npos;
    if (!ok) return fail("user holds a character a SIP user name cannot: \"" + config.user + "\"");
  }
  if (config.user.empty()) config.user = "quorvane";
  if (config.authUser.empty()) config.authUser = config.user;

  if (std::string expires = Key(section, "expires"); !expires.empty()) {
    if (!ParseNumber<std::uint32_t>(expires, 60, 86400, &config.expires)) {
      return fail("expires is not a number of seconds from 60 to 86400: \"" + expires + "\"");
    }
  }
  if (std::string timeout = Key(section, "rtp_timeout"); !timeout.empty()) {
    if (!ParseNumber<std::uint32_t>(timeout, 0, 86400, &config.rtpTimeoutSeconds)) {
      return fail("rtp_timeout is not a number of seconds (0 for none): \"" + timeout + "\"");
    }
  }
  if (std::string allow = Key(section, "allow"); !allow.empty()) {
    std::string why;
    config.allow = AddressFilter::Parse(allow, &why);
    if (!config.allow) return fail("allow: " + why);
  }
  if (std::string source = Key(section, "caller_id"); source == "from") {
    config.callerIdSource = SipLineConfig::CallerIdSource::kFrom;
  } else if (!source.empty() && source != "asserted") {
    return fail("caller_id is from or asserted: \"" + source + "\"");
  }
  if (std::string transports = Key(section, "transport"); !transports.empty()) {
    if (!ParseNameList(transports,
                       {{"udp", &config.udp}, {"tcp", &config.tcp}, {"tls", &config.tls}})) {
      return fail("transport is a list of udp, tcp and tls: \"" + transports + "\"");
    }
  }
  // A registrar over TCP or TLS takes the line's calls over the connection the line opens.
  if (config.Registers()) {
    if (config.registrarTransport == SipTransport::kTcp) config.tcp = true;
    if (config.registrarTransport == SipTransport::kTls) config.tls = true;
  }
  // TLS beside the listen port, as 5061 is beside 5060; port 0 takes any.
  config.tlsPort = config.listen.port == 0 ? 0 : static_cast<std::uint16_t>(config.listen.port + 1);
  if (std::string port = Key(section, "tls_port"); !port.empty()) {
    if (!ParseNumber<std::uint16_t>(port, 0, 65535, &config.tlsPort)) {
      return fail("tls_port is not a port: \"" + port + "\"");
    }
  }
  if (config.tls && config.tlsPort == config.listen.port && config.tcp && config.tlsPort != 0) {
    return fail("tls_port is the port TCP listens on: " + std::to_string(config.tlsPort));
  }
  config.tlsCertificate = Key(section, "tls_certificate");
  config.tlsKey = Key(section, "tls_key");
  config.tlsCa = Key(section, "tls_ca");
  if (config.tlsCertificate.empty() != config.tlsKey.empty()) {
    return fail("tls_certificate and tls_key come together");
  }
  // Callers that connect need the line's certificate; a line that only connects out to its
  // registrar does without.
  bool onlyConnectsOut = config.Registers() && config.registrarTransport == SipTransport::kTls;
  if (config.tls && config.tlsCertificate.empty() && !onlyConnectsOut) {
    return fail("transport tls needs tls_certificate and tls_key");
  }
  if (std::string mode = Key(section, "media_encryption"); mode == "offer") {
    config.mediaEncryption = MediaEncryption::kOffer;
  } else if (mode == "require") {
    config.mediaEncryption = MediaEncryption::kRequire;
  } else if (!mode.empty() && mode != "off") {
    return fail("media_encryption is off, offer or require: \"" + mode + "\"");
  }
  if (std::string keying = Key(section, "srtp_keying"); !keying.empty()) {
    if (!ParseNameList(keying, {{"sdes", &config.sdesKeying}, {"dtls", &config.dtlsKeying}})) {
      return fail("srtp_keying is a list of sdes and dtls: \"" + keying + "\"");
    }
  }
  // A key in SDP is as secret as the signalling it travels in; DTLS-SRTP keys never travel.
  if (config.mediaEncryption != MediaEncryption::kOff && config.sdesKeying && !config.tls) {
    return fail(
        "media_encryption needs tls in transport: SRTP keys travel only over TLS (or "
        "srtp_keying=dtls)");
  }
  if (std::string address = Key(section, "public_address"); !address.empty()) {
    std::optional<Endpoint> outside = ParseEndpoint(address, config.listen.port);
    if (!outside || outside->IsWildcard()) {
      return fail("public_address is not address[:port]: \"" + address + "\"");
    }
    config.publicAddress = *outside;
  }
  return config;
}

std::vector<std::string> UnknownSipKeys(const tapi::LineSection& section) {
  std::vector<std::string> unknown;
  for (const auto& entry : section.keys) {
    if (!KnownKeys().count(entry.first)) unknown.push_back(entry.first);
  }
  return unknown;
}

}  // namespace sipline
