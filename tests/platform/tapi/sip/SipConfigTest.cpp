#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/tapi/sip/AddressFilter.h"
#include "platform/tapi/sip/SipConfig.h"

namespace sipline {
namespace {

tapi::LineSection Section(std::map<std::string, std::string> keys) {
  keys.emplace("type", "sip");
  return {"poll", std::move(keys)};
}

TEST(SipConfig, DefaultsMakeADirectLineOnLoopback) {
  std::string error;
  std::optional<SipLineConfig> config = ParseSipLineConfig(Section({}), &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->listen.ToString(), "127.0.0.1:5060");
  EXPECT_EQ(config->rtpPortMin, 10000);
  EXPECT_EQ(config->rtpPortMax, 10998);
  EXPECT_EQ(config->rtpTimeoutSeconds, 30u);
  EXPECT_FALSE(config->Registers());
  EXPECT_FALSE(config->allow);
  EXPECT_EQ(config->callerIdSource, SipLineConfig::CallerIdSource::kAsserted);
  EXPECT_EQ(config->lineName, "poll");
  EXPECT_EQ(config->ProviderText(), "SIP, direct calls on 127.0.0.1:5060");
}

TEST(SipConfig, RegisteringLineNamesItsAddressOfRecordButNeverItsPassword) {
  std::string error;
  std::optional<SipLineConfig> config =
      ParseSipLineConfig(Section({{"registrar", "sip:pbx.example.org:5070"},
                                  {"user", "poll"},
                                  {"password", "s3cret"},
                                  {"expires", "600"},
                                  {"name", "Radio poll"}}),
                         &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->registrarHost, "pbx.example.org");
  EXPECT_EQ(config->registrarPort, 5070);
  EXPECT_EQ(config->authUser, "poll");
  EXPECT_EQ(config->expires, 600u);
  EXPECT_EQ(config->lineName, "Radio poll");
  EXPECT_EQ(config->ProviderText(), "SIP, registered as poll@pbx.example.org");
}

TEST(SipConfig, RefusesWhatCannotMakeALine) {
  struct Case {
    std::map<std::string, std::string> keys;
    const char* mentions;
  };
  const Case cases[] = {
      {{{"listen", "localhost:5060"}}, "listen"},
      {{{"listen", "127.0.0.1:70000"}}, "listen"},
      {{{"listen", "127.0.0.1:"}}, "listen"},
      {{{"rtp_ports", "20000"}}, "rtp_ports"},
      {{{"rtp_ports", "20000-19000"}}, "rtp_ports"},
      {{{"rtp_ports", "80-90"}}, "rtp_ports"},
      {{{"registrar", "pbx.example.org"}}, "user"},
      {{{"registrar", "pbx.example.org:x"}, {"user", "a"}}, "registrar"},
      {{{"registrar", "pbx example"}, {"user", "a"}}, "registrar"},
      {{{"user", "a b"}}, "user"},
      {{{"expires", "10"}}, "expires"},
      {{{"rtp_timeout", "-1"}}, "rtp_timeout"},
      {{{"allow", "192.0.2.0/33"}}, "allow"},
      {{{"allow", "example.org"}}, "allow"},
      {{{"caller_id", "pai"}}, "caller_id"},
      {{{"transport", "udp,sctp"}}, "transport"},
      {{{"transport", "tcp,tcp"}}, "transport"},
      {{{"transport", "tls"}}, "tls_certificate"},
      {{{"transport", "tls"}, {"tls_certificate", "a.pem"}}, "tls_key"},
      {{{"transport", "tcp,tls"},
        {"tls_port", "5060"},
        {"tls_certificate", "a.pem"},
        {"tls_key", "a.key"}},
       "tls_port"},
      {{{"registrar", "sip:pbx.example.org;transport=sctp"}, {"user", "a"}}, "registrar"},
      {{{"public_address", "0.0.0.0"}}, "public_address"},
      {{{"public_address", "router.example.org"}}, "public_address"},
      {{{"media_encryption", "offer"}}, "tls in transport"},
      {{{"media_encryption", "require"}, {"srtp_keying", "sdes"}}, "tls in transport"},
      {{{"srtp_keying", "zrtp"}}, "srtp_keying"},
      {{{"srtp_keying", "dtls,dtls"}}, "srtp_keying"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto keys = c.keys;
    keys["password"] = "s3cret";
    EXPECT_FALSE(ParseSipLineConfig(Section(keys), &error)) << c.mentions;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
  }
}

// SDES keys travel in SDP and want TLS; DTLS-SRTP keys never travel, so a line that keys by
// DTLS alone encrypts without it.
TEST(SipConfig, MediaEncryptionAndHowItIsKeyed) {
  struct Case {
    std::map<std::string, std::string> keys;
    MediaEncryption encryption;
    bool sdes, dtls;
  };
  const std::map<std::string, std::string> tls = {
      {"transport", "udp,tls"}, {"tls_certificate", "a.pem"}, {"tls_key", "a.key"}};
  auto with = [](std::map<std::string, std::string> keys, std::map<std::string, std::string> more) {
    keys.insert(more.begin(), more.end());
    return keys;
  };
  const Case cases[] = {
      {{}, MediaEncryption::kOff, true, true},
      {with(tls, {{"media_encryption", "offer"}}), MediaEncryption::kOffer, true, true},
      {with(tls, {{"media_encryption", "require"}, {"srtp_keying", "sdes"}}),
       MediaEncryption::kRequire, true, false},
      {{{"media_encryption", "require"}, {"srtp_keying", "dtls"}},
       MediaEncryption::kRequire,
       false,
       true},
      {{{"media_encryption", "offer"}, {"srtp_keying", " dtls "}},
       MediaEncryption::kOffer,
       false,
       true},
      {with(tls, {{"srtp_keying", "dtls, sdes"}}), MediaEncryption::kOff, true, true},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<SipLineConfig> config = ParseSipLineConfig(Section(c.keys), &error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->mediaEncryption, c.encryption);
    EXPECT_EQ(config->sdesKeying, c.sdes);
    EXPECT_EQ(config->dtlsKeying, c.dtls);
  }
}

TEST(SipConfig, TransportsAndTheRegistrarsOwn) {
  struct Case {
    std::map<std::string, std::string> keys;
    bool udp, tcp, tls;
    SipTransport registrar;
    std::uint16_t registrarPort, tlsPort;
  };
  const Case cases[] = {
      {{}, true, false, false, SipTransport::kUdp, 5060, 5061},
      {{{"transport", "udp, tcp"}, {"listen", "127.0.0.1:5080"}},
       true,
       true,
       false,
       SipTransport::kUdp,
       5060,
       5081},
      {{{"transport", "tcp,tls"},
        {"tls_port", "5099"},
        {"tls_certificate", "c.pem"},
        {"tls_key", "c.key"}},
       false,
       true,
       true,
       SipTransport::kUdp,
       5060,
       5099},
      {{{"registrar", "sip:pbx.example.org;transport=TCP"}, {"user", "poll"}},
       true,
       true,
       false,
       SipTransport::kTcp,
       5060,
       5061},
      // TLS out to the registrar needs no certificate of the line's own.
      {{{"registrar", "sips:pbx.example.org"}, {"user", "poll"}},
       true,
       false,
       true,
       SipTransport::kTls,
       5061,
       5061},
      {{{"registrar", "pbx.example.org:5071;transport=tls"}, {"user", "poll"}},
       true,
       false,
       true,
       SipTransport::kTls,
       5071,
       5061},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<SipLineConfig> config = ParseSipLineConfig(Section(c.keys), &error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->udp, c.udp) << error;
    EXPECT_EQ(config->tcp, c.tcp);
    EXPECT_EQ(config->tls, c.tls);
    EXPECT_EQ(config->registrarTransport, c.registrar);
    if (config->Registers()) {
      EXPECT_EQ(config->registrarPort, c.registrarPort);
    }
    EXPECT_EQ(config->tlsPort, c.tlsPort);
  }
}

TEST(SipConfig, PublicAddressNamesTheRoutersAddressAndPort) {
  std::string error;
  std::optional<SipLineConfig> config = ParseSipLineConfig(
      Section({{"listen", "192.168.1.20:5070"}, {"public_address", "203.0.113.9"}}), &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->publicAddress.ToString(), "203.0.113.9:5070");
  config = ParseSipLineConfig(Section({{"public_address", "203.0.113.9:15060"}}), &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->publicAddress.ToString(), "203.0.113.9:15060");
}

TEST(SipConfig, ListenTakesIpv6AndWildcards) {
  std::optional<Endpoint> v6 = ParseEndpoint("[::1]:5070", 5060);
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->ipv6);
  EXPECT_EQ(v6->ToString(), "[::1]:5070");
  std::optional<Endpoint> any = ParseEndpoint("0.0.0.0", 5060);
  ASSERT_TRUE(any);
  EXPECT_TRUE(any->IsWildcard());
  EXPECT_EQ(any->port, 5060);
  EXPECT_TRUE(ParseEndpoint("[::0]:5060", 5060)->IsWildcard());
  EXPECT_FALSE(v6->IsWildcard());
}

TEST(SipConfig, NamesKeysNoLineReads) {
  auto unknown = UnknownSipKeys(Section({{"listen", "127.0.0.1:5060"}, {"pasword", "x"}}));
  EXPECT_EQ(unknown, std::vector<std::string>{"pasword"});
}

sockaddr_in V4(const char* text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, text, &address.sin_addr);
  return address;
}

TEST(AddressFilter, MatchesAddressesAndRanges) {
  std::string error;
  std::optional<AddressFilter> filter =
      AddressFilter::Parse(" 192.0.2.7, 198.51.100.0/24,2001:db8::/32 ,10.0.0.0/8", &error);
  ASSERT_TRUE(filter) << error;
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {{"192.0.2.7", true},     {"192.0.2.8", false},   {"198.51.100.255", true},
                        {"198.51.101.0", false}, {"10.200.1.1", true},   {"11.0.0.1", false},
                        {"2001:db8::5", true},   {"2001:db9::5", false}, {"::ffff:10.1.2.3", true},
                        {"::1", false}};
  for (const Case& c : cases) {
    std::optional<IpAddress> ip = IpAddress::Parse(c.address);
    ASSERT_TRUE(ip) << c.address;
    if (!ip->ipv6) {
      EXPECT_EQ(filter->Allows(*ip), c.allowed) << c.address;
      continue;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, c.address, &address.sin6_addr);
    EXPECT_EQ(filter->Allows(reinterpret_cast<sockaddr*>(&address)), c.allowed) << c.address;
  }
  sockaddr_in inside = V4("198.51.100.1");
  EXPECT_TRUE(filter->Allows(reinterpret_cast<sockaddr*>(&inside)));
}

TEST(AddressFilter, PrefixZeroAllowsEveryAddressOfItsFamily) {
  std::string error;
  std::optional<AddressFilter> filter = AddressFilter::Parse("0.0.0.0/0", &error);
  ASSERT_TRUE(filter) << error;
  EXPECT_TRUE(filter->Allows(*IpAddress::Parse("203.0.113.9")));
  EXPECT_FALSE(filter->Allows(*IpAddress::Parse("::1")));
}

}  // namespace
}  // namespace sipline
