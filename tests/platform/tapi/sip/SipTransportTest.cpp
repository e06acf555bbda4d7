// A SIP line over TCP and TLS: calls from SIPp over TCP (Debian's SIPp has no TLS; baresip
// calls over TLS in the end-to-end tests), their keys by INFO, telephone event and in-band
// tone, the line's own BYE over the caller's connection, sips: calls, and the check of the
// certificate of a registrar the line connects to over TLS.
#include "Certificates.h"
#include "PcapWriter.h"
#include "SipLineFixture.h"
#include "StderrTap.h"

namespace sipline {
namespace {

using peers::sipp::ExpectAnswer;
using peers::sipp::ExpectBye;
using peers::sipp::ExpectOk;
using peers::sipp::Offer;
using peers::sipp::OfferAll;
using peers::sipp::Pause;
using peers::sipp::PlayPcap;
using peers::sipp::Scenario;
using peers::sipp::SendAck;
using peers::sipp::SendAckForFailure;
using peers::sipp::SendBye;
using peers::sipp::SendInfo;
using peers::sipp::SendInvite;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct TransportCase {
  const char* transport;  // the line's setting
  const char* sipp;       // SIPp's -t
};

class SipTransportTest : public SipLineTest, public ::testing::WithParamInterface<TransportCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ca_.Made());
    line_cert_ = ca_.Sign("line", "IP:127.0.0.1,DNS:localhost");
    ASSERT_FALSE(line_cert_.certificate.empty());
  }
  void OpenLineOver(const std::string& transport) {
    OpenLine({{"transport", transport},
              {"tls_port", std::to_string(tlsPort_)},
              {"tls_certificate", line_cert_.certificate},
              {"tls_key", line_cert_.key},
              {"tls_ca", ca_.CertificateFile()}});
  }
  std::unique_ptr<peers::Sipp> CallOver(const std::string& sippTransport, const std::string& name,
                                        const std::string& scenario) {
    std::map<std::string, std::string> keys = {{"rtp_port", std::to_string(rtp_.Port())}};
    return std::make_unique<peers::Sipp>(folder_, name, scenario, sipPort_, keys, "127.0.0.1",
                                         "127.0.0.1", sippTransport);
  }

  peers::TestCa ca_{folder_, "test"};
  peers::Certificate line_cert_;
  std::uint16_t tlsPort_ = peers::FreeUdpPort();
};

// One vote by INFO and one by telephone event on a call the line ends itself: its BYE
// reaches the caller on the connection the call came over.
TEST_P(SipTransportTest, KeysByInfoAndTelephoneEventAndTheLinesByeGoOverTheConnection) {
  OpenLineOver(GetParam().transport);
  auto sipp = CallOver(
      GetParam().sipp, "vote",
      Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() +
               SendInfo("application/dtmf-relay", "Signal=5\n      Duration=160", 2) + ExpectOk() +
               Pause(200) + PlayPcap(kDtmfPcaps + "dtmf_2833_1.pcap") + ExpectBye()));
  tapi::ProviderCallId call = AnswerNextCall();
  ASSERT_TRUE(events_.WaitForKeys(call, 2)) << sipp->Diagnostics();
  ASSERT_EQ(line_->Drop(call), 0);
  ExpectSucceeded(*sipp);
  EXPECT_EQ(events_.Keys(call), "51");
  line_->Release(call);
}

TEST_P(SipTransportTest, InBandTonesAreKeysOverEveryTransport) {
  OpenLineOver(GetParam().transport);
  std::vector<std::int16_t> audio(8 * 200, 0);
  std::vector<std::int16_t> tone = peers::TouchTone('7', 120);
  audio.insert(audio.end(), tone.begin(), tone.end());
  audio.insert(audio.end(), 8 * 200, 0);
  std::string pcap = folder_.File("tones.pcap");
  peers::WritePcap(pcap, peers::Packetize(peers::EncodeMuLaw(audio), 0));
  auto sipp = CallOver(
      GetParam().sipp, "inband",
      Scenario(SendInvite(Offer("0", "      a=rtpmap:0 PCMU/8000\n")) + ExpectAnswer() + SendAck() +
               Pause(300) + PlayPcap(pcap) + Pause(1000) + SendBye() + ExpectOk()));
  tapi::ProviderCallId call = events_.WaitForOffer();
  ASSERT_NE(call, 0u) << sipp->Diagnostics();
  ASSERT_EQ(line_->Answer(call), 0);
  line_->MonitorDigits(call, true);
  ExpectSucceeded(*sipp);
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
  EXPECT_EQ(events_.Keys(call), "7");
}

INSTANTIATE_TEST_SUITE_P(Transports, SipTransportTest,
                         ::testing::Values(TransportCase{"tcp", "t1"},
                                           TransportCase{"udp,tcp,tls", "t1"}),
                         [](const auto& test) {
                           return std::string(test.param.transport).size() > 3 ? "AllThree"
                                                                               : "TcpAlone";
                         });

// A sips: URI asks for TLS on every hop; over TCP it is turned away.
TEST_F(SipTransportTest, SipsCallsOverTcpAreTurnedAway) {
  OpenLineOver("tcp,tls");
  auto sipp =
      CallOver("t1", "sips-tcp",
               Replaced(Scenario(SendInvite(OfferAll()) + ExpectAnswer(416) + SendAckForFailure()),
                        "INVITE sip:poll@", "INVITE sips:poll@"));
  ExpectSucceeded(*sipp);
  EXPECT_EQ(events_.Events().size(), 0u);
}

// A line on TCP alone takes no call over UDP.
TEST_F(SipTransportTest, ALineOnTcpAloneIsNotOnUdp) {
  OpenLineOver("tcp");
  auto overUdp =
      CallOver("u1", "udp",
               Scenario(SendInvite(OfferAll()) + "  <recv response=\"100\" timeout=\"3000\"/>\n"));
  EXPECT_NE(overUdp->Wait(std::chrono::seconds(20)), 0);
  EXPECT_EQ(events_.Events().size(), 0u);
}

// openssl s_server as the registrar: the line goes through the handshake only with one
// whose certificate the line's CA signed for the registrar's host.
TEST_F(SipTransportTest, ARegistrarOverTlsMustShowACertificateForItsHost) {
  peers::TestCa stranger(folder_, "stranger");
  ASSERT_TRUE(stranger.Made());
  struct Case {
    const char* name;
    peers::Certificate registrar;
    const char* lineSays;  // nullptr: the REGISTER arrives
  };
  const Case cases[] = {
      {"good", ca_.Sign("registrar", "IP:127.0.0.1"), nullptr},
      {"stranger", stranger.Sign("impostor", "IP:127.0.0.1"), "refused the certificate"},
      {"othername", ca_.Sign("other", "IP:127.0.0.2,DNS:pbx.example.org"),
       "does not name 127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.registrar.certificate.empty());
    std::uint16_t port = peers::FreeTcpPort();
    peers::ChildProcess registrar(std::string("s_server-") + c.name,
                                  {"stdbuf", "-o0", "-e0", "openssl", "s_server", "-rev", "-accept",
                                   "127.0.0.1:" + std::to_string(port), "-cert",
                                   c.registrar.certificate, "-key", c.registrar.key},
                                  folder_.Path());
    // It says ACCEPT once it listens, and on standard error when a handshake is through.
    for (int i = 0; i < 200 && registrar.Output().find("ACCEPT") == std::string::npos; ++i) {
      std::this_thread::sleep_for(25ms);
    }
    peers::StderrTap said(folder_.File(std::string("line-") + c.name + ".err"));
    auto line =
        MakeSipLine({"test",
                     {{"type", "sip"},
                      {"listen", "127.0.0.1:" + std::to_string(peers::FreeUdpPort())},
                      {"registrar", "sip:127.0.0.1:" + std::to_string(port) + ";transport=tls"},
                      {"user", "poll"},
                      {"password", "secret"},
                      {"tls_port", std::to_string(peers::FreeUdpPort())},
                      {"tls_ca", ca_.CertificateFile()}}},
                    folder_.File("lines.ini"));
    ASSERT_TRUE(line);
    LineEventLog events;
    ASSERT_EQ(line->Open(&events), 0);
    if (c.lineSays == nullptr) {
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (registrar.Errors().find("CONNECTION ESTABLISHED") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
      }
      EXPECT_NE(registrar.Errors().find("CONNECTION ESTABLISHED"), std::string::npos)
          << "line: " << said.Text() << "\nregistrar: " << registrar.Output() << registrar.Errors();
    } else {
      EXPECT_TRUE(said.WaitFor(c.lineSays, 10s)) << said.Text();
      EXPECT_EQ(registrar.Errors().find("CONNECTION ESTABLISHED"), std::string::npos);
    }
    line->Close();
  }
}

// Behind a router that forwards the ports, SDP and Contact name the router's address; a
// caller that asks for rport (RFC 3581) learns the port its request came from.
TEST_F(SipTransportTest, BehindNatTheAnswerNamesThePublicAddressAndRportIsAnswered) {
  OpenLine({{"public_address", "203.0.113.9:15060"}});
  auto check = [](const std::string& name, const std::string& regexp) {
    return "<ereg regexp=\"" + regexp + "\" search_in=\"msg\" check_it=\"true\" assign_to=\"" +
           name + "\"/>";
  };
  std::string invite =
      Replaced(SendInvite(OfferAll()), ";branch=[branch]", ";branch=[branch];rport");
  auto sipp =
      Call("nat", Scenario(invite +
                           "  <recv response=\"100\" optional=\"true\"/>\n"
                           "  <recv response=\"180\" optional=\"true\"/>\n"
                           "  <recv response=\"200\" rrs=\"true\">\n    <action>" +
                           check("contact", "Contact: &lt;sip:quorvane@203.0.113.9:15060&gt;") +
                           check("sdp", "c=IN IP4 203.0.113.9") +
                           check("rport", "Via: [^\\r\\n]*;rport=[0-9]+") +
                           "</action>\n  </recv>\n" + SendAck() + Pause(200) + SendBye() +
                           ExpectOk() + "  <Reference variables=\"contact,sdp,rport\"/>\n"));
  AnswerNextCall();
  ExpectSucceeded(*sipp);
}

}  // namespace
}  // namespace sipline
