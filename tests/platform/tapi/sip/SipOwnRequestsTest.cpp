// The line's own requests over the transport RFC 3261 asks for: a BYE or REGISTER over 1300
// bytes goes over TCP to where UDP would have taken it (18.1.1), back over UDP when TCP is
// refused, and a BYE to a caller whose next hop is a sips: URI goes over TLS.
#include "Certificates.h"
#include "RawCalls.h"
#include "SipLineFixture.h"
#include "SipSocket.h"
#include "SipStreams.h"
#include "StderrTap.h"

namespace sipline {
namespace {

// Larger than this, a request waits for no path MTU to be known: it goes over TCP.
constexpr std::size_t kMaxUdpRequest = 1300;

// Record-Route entries that name the caller itself, as a chain of proxies on one host would:
// each makes the BYE's route set longer by about 100 bytes.
std::string RecordRoutes(const std::string& address, int count) {
  std::string routes;
  for (int hop = 0; hop < count; ++hop) {
    routes += "Record-Route: <sip:" + address + ";lr;hop=" + std::to_string(hop) +
              ";ftag=caller;did=a7f.b6e2c9d14f0a3e5d7c8b91a2f3e4d5c6>\n";
  }
  return routes;
}

std::string TopViaTransport(const std::string& message) {
  std::string via = peers::HeaderOf(message, "Via");
  return via.substr(0, via.find(' '));
}

class SipOwnRequestsTest : public SipLineTest {
 protected:
  // A call from `caller` through its own Record-Route entries, answered and acknowledged.
  void Connect(peers::SipSocket& caller, int records) {
    std::string callId = "own" + std::to_string(calls_) + "@127.0.0.1";
    caller.Send(sipPort_,
                RawInvite(sipPort_, caller, callId, "<sip:555@127.0.0.1>;tag=caller") +
                    RecordRoutes(caller.Address(), records),
                RawOffer(rtp_.Port()));
    call_ = events_.WaitForOffer(calls_++);
    ASSERT_NE(call_, 0u);
    ASSERT_EQ(line_->Answer(call_), 0);
    std::optional<std::string> ok = caller.Await("SIP/2.0 200");
    ASSERT_TRUE(ok);
    caller.Send(sipPort_,
                "ACK sip:quorvane@127.0.0.1:" + std::to_string(sipPort_) + " SIP/2.0\n" +
                    RawVia(caller, "ack" + std::to_string(calls_)) +
                    "From: <sip:555@127.0.0.1>;tag=caller\nTo: " + peers::HeaderOf(*ok, "To") +
                    "\nCall-ID: " + callId + "\nCSeq: 1 ACK\nMax-Forwards: 70\n");
    ASSERT_TRUE(events_.WaitForState(call_, LINECALLSTATE_CONNECTED));
  }

  tapi::ProviderCallId call_ = 0;
  std::size_t calls_ = 0;
};

// The line hangs up; where its BYE arrives, by its size, the line's transports and whether the
// caller takes TCP on its SIP port.
TEST_F(SipOwnRequestsTest, ALargeByeGoesOverTcpAndBackOverUdpWhenTcpIsRefused) {
  struct Case {
    const char* name;
    int records;
    const char* transport;  // the line's
    bool callerTakesTcp;
    const char* arrivesOver;
  };
  const Case cases[] = {
      {"large", 14, "udp,tcp", true, "TCP"},
      {"large, TCP refused", 14, "udp,tcp", false, "UDP"},
      {"small", 1, "udp,tcp", true, "UDP"},
      {"large, the line without tcp", 14, "udp", true, "UDP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::StderrTap said(folder_.File(std::string("stderr-") + c.name + ".txt"));
    sipPort_ = peers::FreeUdpPort();
    OpenLine({{"transport", c.transport}});
    std::uint16_t port = peers::FreeUdpPort();
    peers::SipSocket caller("127.0.0.1", port);
    std::optional<peers::SipStreams> tcp;
    if (c.callerTakesTcp) tcp.emplace(port);
    ASSERT_NO_FATAL_FAILURE(Connect(caller, c.records));
    ASSERT_EQ(line_->Drop(call_), 0);

    const bool overTcp = std::string(c.arrivesOver) == "TCP";
    std::string bye;
    if (overTcp) {
      std::optional<peers::SipStreams::Message> received = tcp->Await("BYE");
      ASSERT_TRUE(received);
      bye = received->text;
      tcp->Send(received->connection, RawResponseTo(bye, "200 OK"));
    } else {
      std::optional<std::string> received = caller.Await("BYE");
      ASSERT_TRUE(received);
      bye = *received;
      if (std::string(c.transport) == "udp") {
        // Its retransmission goes over UDP too, and standard error has said why only once.
        ASSERT_TRUE(caller.Await("BYE"));
      }
      caller.Send(sipPort_, RawResponseTo(bye, "200 OK"));
    }
    EXPECT_EQ(TopViaTransport(bye), std::string("SIP/2.0/") + c.arrivesOver);
    EXPECT_EQ(bye.size() > kMaxUdpRequest, c.records > 1) << bye.size();
    EXPECT_TRUE(events_.WaitForState(call_, LINECALLSTATE_IDLE));
    line_->Release(call_);

    // Answered, the BYE's transaction is over: no copy of it comes any way.
    EXPECT_FALSE(caller.Await("BYE", 2s));
    if (tcp) {
      EXPECT_FALSE(tcp->Await("BYE", 100ms));
      EXPECT_EQ(tcp->AcceptedCount(), overTcp ? 1u : 0u);
    }
    line_->Close();
    line_.reset();
    std::string text = said.Text();
    EXPECT_EQ(text.find("unhandeled response"), std::string::npos) << text;
    const std::string warning = "over UDP, which may lose it";
    std::size_t warned = text.find(warning);
    EXPECT_EQ(warned != std::string::npos, std::string(c.transport) == "udp") << text;
    if (warned != std::string::npos) {
      EXPECT_EQ(text.find(warning, warned + 1), std::string::npos) << text;
    }
  }
}

// A registrar whose challenge carries a long nonce and opaque (a stateless registrar keeps its
// state in them): the answer to it is too large for UDP and goes over TCP, and the
// registration holds.
TEST_F(SipOwnRequestsTest, AChallengedRegisterTooLargeForUdpGoesOverTcp) {
  peers::StderrTap said(folder_.File("stderr.txt"));
  std::uint16_t port = peers::FreeUdpPort();
  peers::SipSocket registrarUdp("127.0.0.1", port);
  peers::SipStreams registrarTcp(port);
  OpenLine({{"transport", "udp,tcp"},
            {"registrar", "sip:127.0.0.1:" + std::to_string(port)},
            {"user", "poll"},
            {"password", "secret"}});

  std::optional<std::string> first = registrarUdp.Await("REGISTER");
  ASSERT_TRUE(first);
  EXPECT_EQ(TopViaTransport(*first), "SIP/2.0/UDP");
  std::string nonce(640, 'n');
  std::string opaque(320, 'o');
  registrarUdp.Send(sipPort_, RawResponseTo(*first, "401 Unauthorized",
                                            "WWW-Authenticate: Digest realm=\"poll.example.org\", "
                                            "nonce=\"" +
                                                nonce + "\", opaque=\"" + opaque +
                                                "\", algorithm=MD5, qop=\"auth\"\n"));

  std::optional<peers::SipStreams::Message> answered = registrarTcp.Await("REGISTER");
  ASSERT_TRUE(answered);
  EXPECT_EQ(TopViaTransport(answered->text), "SIP/2.0/TCP");
  EXPECT_GT(answered->text.size(), kMaxUdpRequest);
  EXPECT_NE(peers::HeaderOf(answered->text, "Authorization").find(nonce), std::string::npos);
  registrarTcp.Send(
      answered->connection,
      RawResponseTo(answered->text, "200 OK",
                    "Contact: " + peers::HeaderOf(answered->text, "Contact") + ";expires=3600\n"));
  EXPECT_TRUE(said.WaitFor("sip: registered as poll@127.0.0.1", 10s)) << said.Text();
  EXPECT_FALSE(registrarUdp.Await("REGISTER", 1s));
}

// A caller over TLS whose next hop is a sips: URI: its Contact, naming the connection it called
// on or a port it listens on, or the Record-Route of a front before it. The BYE goes to the
// Contact over TLS, on the caller's connection where the URI names it, else on a new one; where
// nothing takes TLS, standard error says so.
TEST_F(SipOwnRequestsTest, TheByeToASipsNextHopGoesOverTls) {
  peers::TestCa ca(folder_, "test");
  ASSERT_TRUE(ca.Made());
  peers::Certificate lineCertificate = ca.Sign("line", "IP:127.0.0.1");
  peers::Certificate callerCertificate = ca.Sign("caller", "IP:127.0.0.1");
  ASSERT_FALSE(lineCertificate.certificate.empty());
  ASSERT_FALSE(callerCertificate.certificate.empty());
  peers::StderrTap said(folder_.File("stderr.txt"));
  const std::uint16_t tlsPort = peers::FreeUdpPort();
  OpenLine({{"transport", "udp,tls"},
            {"tls_port", std::to_string(tlsPort)},
            {"tls_certificate", lineCertificate.certificate},
            {"tls_key", lineCertificate.key},
            {"tls_ca", ca.CertificateFile()}});
  enum class Hop { kCallersConnection, kCallersListener, kFront, kNowhere };
  struct Case {
    const char* name;
    Hop hop;
  };
  const Case cases[] = {
      {"a Contact that names the caller's connection", Hop::kCallersConnection},
      {"a Contact that names where the caller listens", Hop::kCallersListener},
      {"a front's Record-Route", Hop::kFront},
      {"a Contact where nothing listens", Hop::kNowhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::SipStreams caller(peers::FreeTcpPort(), &callerCertificate);
    int connection = caller.Connect(tlsPort);
    ASSERT_GE(connection, 0);
    const std::string own = "127.0.0.1:" + std::to_string(caller.LocalPort(connection));
    const std::string listening = "127.0.0.1:" + std::to_string(caller.Port());
    const std::string contact =
        "sips:555@" + (c.hop == Hop::kCallersConnection ? own
                       : c.hop == Hop::kCallersListener ? listening
                       : c.hop == Hop::kFront
                           ? std::string("127.0.0.1:9")
                           : "127.0.0.1:" + std::to_string(peers::FreeTcpPort()));
    const std::string route = "<sips:" + listening + ";lr>";
    const std::string callId = "sips" + std::to_string(calls_) + "@127.0.0.1";
    caller.Send(connection,
                "INVITE sips:quorvane@127.0.0.1:" + std::to_string(tlsPort) +
                    " SIP/2.0\nVia: SIP/2.0/TLS " + own + ";branch=z9hG4bKsips" +
                    callId.substr(0, 5) +
                    "\nFrom: <sips:555@127.0.0.1>;tag=caller\nTo: <sips:quorvane@127.0.0.1>\n"
                    "Call-ID: " +
                    callId + "\nCSeq: 1 INVITE\nContact: <" + contact +
                    ">\nMax-Forwards: 70\nContent-Type: application/sdp\n" +
                    (c.hop == Hop::kFront ? "Record-Route: " + route + "\n" : ""),
                RawOffer(rtp_.Port()));
    call_ = events_.WaitForOffer(calls_++);
    ASSERT_NE(call_, 0u);
    ASSERT_EQ(line_->Answer(call_), 0);
    std::optional<peers::SipStreams::Message> ok = caller.Await("SIP/2.0 200");
    ASSERT_TRUE(ok);
    caller.Send(
        connection,
        "ACK sips:quorvane@127.0.0.1:" + std::to_string(tlsPort) + " SIP/2.0\nVia: SIP/2.0/TLS " +
            own + ";branch=z9hG4bKack" + std::to_string(calls_) +
            "\nFrom: <sips:555@127.0.0.1>;tag=caller\nTo: " + peers::HeaderOf(ok->text, "To") +
            "\nCall-ID: " + callId + "\nCSeq: 1 ACK\nMax-Forwards: 70\n");
    ASSERT_TRUE(events_.WaitForState(call_, LINECALLSTATE_CONNECTED));
    ASSERT_EQ(line_->Drop(call_), 0);
    if (c.hop == Hop::kNowhere) {
      EXPECT_TRUE(said.WaitFor("sip: the BYE to caller 555 from 127.0.0.1", 10s)) << said.Text();
      EXPECT_TRUE(said.WaitFor("over TLS failed", 10s)) << said.Text();
      EXPECT_FALSE(caller.Await("BYE", 100ms));
      line_->Release(call_);
      continue;
    }

    std::optional<peers::SipStreams::Message> bye = caller.Await("BYE", 10s);
    ASSERT_TRUE(bye) << said.Text();
    EXPECT_EQ(bye->text.substr(0, bye->text.find("\r\n")), "BYE " + contact + " SIP/2.0");
    EXPECT_EQ(TopViaTransport(bye->text), "SIP/2.0/TLS");
    EXPECT_EQ(bye->accepted, c.hop != Hop::kCallersConnection);
    EXPECT_EQ(peers::HeaderOf(bye->text, "Route"), c.hop == Hop::kFront ? route : "");
    EXPECT_EQ(peers::HeaderOf(bye->text, "Call-ID"), callId);
    EXPECT_EQ(peers::TagOf(peers::HeaderOf(bye->text, "From")),
              peers::TagOf(peers::HeaderOf(ok->text, "To")));
    caller.Send(bye->connection, RawResponseTo(bye->text, "200 OK"));
    EXPECT_TRUE(events_.WaitForState(call_, LINECALLSTATE_IDLE));
    line_->Release(call_);
    EXPECT_FALSE(caller.Await("BYE", 500ms));
  }
  line_->Close();
  line_.reset();
  std::string text = said.Text();
  std::size_t failed = text.find("failed");
  ASSERT_NE(failed, std::string::npos) << text;
  EXPECT_EQ(text.find("failed", failed + 1), std::string::npos) << text;
}

}  // namespace
}  // namespace sipline
