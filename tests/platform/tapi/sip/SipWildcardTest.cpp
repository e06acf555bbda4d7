// A line that listens on every address of the machine (0.0.0.0, ::): calls to loopback and
// to the machine's own address, each answered from the address it came to, with the SDP and
// the Contact naming the address that reaches the caller.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SipLineFixture.h"

namespace sipline {
namespace {

using peers::sipp::ExpectBye;
using peers::sipp::OfferAll;
using peers::sipp::Pause;
using peers::sipp::PlayPcap;
using peers::sipp::Scenario;
using peers::sipp::SendAck;
using peers::sipp::SendInvite;

// The machine's addresses of a family other than loopback (and IPv6 link-local).
std::vector<std::string> OwnAddresses(int family) {
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET6_ADDRSTRLEN] = "";
    const void* raw = &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr;
    if (family == AF_INET6) {
      const in6_addr* v6 = &reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
      if (IN6_IS_ADDR_LINKLOCAL(v6)) continue;
      raw = v6;
    }
    if (::inet_ntop(family, raw, text, sizeof text) != nullptr) found.emplace_back(text);
  }
  ::freeifaddrs(list);
  return found;
}

// Sends an OPTIONS from `host` to host:port; the address the 200 OK came from, or "" when
// none came.
std::string OptionsAnsweredFrom(const std::string& host, std::uint16_t port) {
  bool v6 = host.find(':') != std::string::npos;
  sockaddr_storage to{};
  socklen_t length = 0;
  if (v6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&to);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(port);
    if (::inet_pton(AF_INET6, host.c_str(), &address->sin6_addr) != 1) return "";
    length = sizeof *address;
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&to);
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address->sin_addr) != 1) return "";
    length = sizeof *address;
  }
  int fd = ::socket(to.ss_family, SOCK_DGRAM, 0);
  if (fd < 0) return "";
  sockaddr_storage from = to;
  reinterpret_cast<sockaddr_in*>(&from)->sin_port = 0;  // same place in both families
  std::string answeredFrom;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), length) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&from), &length) == 0) {
    std::string uriHost = v6 ? "[" + host + "]" : host;
    std::string ownPort = std::to_string(ntohs(reinterpret_cast<sockaddr_in*>(&from)->sin_port));
    std::string request = "OPTIONS sip:poll@" + uriHost + ":" + std::to_string(port) +
                          " SIP/2.0\r\n"
                          "Via: SIP/2.0/UDP " +
                          uriHost + ":" + ownPort +
                          ";branch=z9hG4bK-wildcard\r\n"
                          "From: <sip:probe@" +
                          uriHost +
                          ">;tag=probe\r\n"
                          "To: <sip:poll@" +
                          uriHost +
                          ">\r\n"
                          "Call-ID: wildcard-probe\r\n"
                          "CSeq: 1 OPTIONS\r\n"
                          "Max-Forwards: 70\r\n"
                          "Content-Length: 0\r\n\r\n";
    pollfd ready{fd, POLLIN, 0};
    char reply[2048];
    sockaddr_storage source{};
    socklen_t sourceLength = sizeof source;
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), length) >
            0 &&
        ::poll(&ready, 1, 10000) == 1 &&
        ::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&source),
                   &sourceLength) > 0 &&
        std::string(reply, 11) == "SIP/2.0 200") {
      char text[INET6_ADDRSTRLEN] = "";
      const void* raw =
          v6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&source)->sin6_addr)
             : &reinterpret_cast<sockaddr_in*>(&source)->sin_addr;
      if (::inet_ntop(source.ss_family, raw, text, sizeof text) != nullptr) answeredFrom = text;
    }
  }
  ::close(fd);
  return answeredFrom;
}

bool HasIpv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

std::string Dotted(const std::string& host) {
  std::string pattern;
  for (char c : host) pattern += c == '.' ? std::string("[.]") : std::string(1, c);
  return pattern;
}

TEST_F(SipLineTest, WildcardListenTakesCallsOnLoopbackAndOnTheMachinesAddress) {
  OpenLine({{"listen", "0.0.0.0:" + std::to_string(sipPort_)}});
  std::vector<std::string> hosts = {"127.0.0.1"};
  std::vector<std::string> own = OwnAddresses(AF_INET);
  if (!own.empty()) hosts.push_back(own.front());

  for (std::size_t n = 0; n < hosts.size(); ++n) {
    const std::string& host = hosts[n];
    SCOPED_TRACE(host);
    EXPECT_EQ(OptionsAnsweredFrom(host, sipPort_), host);
    // The caller's SDP keeps its media on loopback, where the test hears it.
    std::string expectAnswer =
        "  <recv response=\"100\" optional=\"true\"/>\n"
        "  <recv response=\"180\" optional=\"true\"/>\n"
        "  <recv response=\"200\" rrs=\"true\"><action>\n"
        "    <ereg regexp=\"c=IN IP4 " +
        Dotted(host) +
        "[[:space:]]\" search_in=\"body\" check_it=\"true\" assign_to=\"media\"/>\n"
        "    <ereg regexp=\"@" +
        Dotted(host) + ":" + std::to_string(sipPort_) +
        "\" search_in=\"hdr\" header=\"Contact:\" check_it=\"true\" assign_to=\"contact\"/>\n"
        "  </action></recv>\n";
    auto sipp = std::make_unique<peers::Sipp>(
        folder_, "wildcard" + std::to_string(n),
        Scenario(SendInvite(OfferAll()) + expectAnswer +
                 SendAck("      Subject: [$media] [$contact]\n") + Pause(500) +
                 PlayPcap(kDtmfPcaps + "dtmf_2833_1.pcap") + ExpectBye()),
        sipPort_, std::map<std::string, std::string>{{"rtp_port", std::to_string(rtp_.Port())}},
        host, host);
    tapi::ProviderCallId call = AnswerNextCall(n);
    std::unique_ptr<wave::Device> output = OpenDevice(call);
    ASSERT_TRUE(output);
    TestSource source(8000);
    std::size_t before = rtp_.Packets().size();
    output->Start(&source);
    EXPECT_TRUE(
        rtp_.WaitFor([before](const auto& packets) { return packets.size() >= before + 10; }, 10s));
    EXPECT_TRUE(events_.WaitForKeys(call, 1));
    output->Stop();
    EXPECT_EQ(events_.Keys(call), "1");
    ASSERT_EQ(line_->Drop(call), 0);
    ExpectSucceeded(*sipp);
    output.reset();
    line_->Release(call);
  }
  if (own.empty()) GTEST_SKIP() << "the machine has no IPv4 address but loopback to call";
}

TEST_F(SipLineTest, WildcardIpv6ListenAnswersOnEachAddressFromThatAddress) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "the machine has no IPv6 loopback";
  OpenLine({{"listen", "[::]:" + std::to_string(sipPort_)}});
  std::vector<std::string> hosts = OwnAddresses(AF_INET6);
  hosts.insert(hosts.begin(), "::1");
  for (const std::string& host : hosts) {
    EXPECT_EQ(OptionsAnsweredFrom(host, sipPort_), host);
  }
}

TEST_F(SipLineTest, WildcardListenNeedsAFixedPort) {
  line_ =
      MakeSipLine({"any", {{"type", "sip"}, {"listen", "0.0.0.0:0"}}}, folder_.File("lines.ini"));
  ASSERT_TRUE(line_);
  testing::internal::CaptureStderr();
  EXPECT_EQ(line_->Open(&events_), LINEERR_NODEVICE);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("cannot listen on 0.0.0.0:0: a line on every address needs a port"),
            std::string::npos)
      << said;
  line_.reset();
}

}  // namespace
}  // namespace sipline
