// What strangers can do to a SIP line: call from outside `allow`, offer what it cannot take,
// forge or garble caller IDs, send broken SIP and RTP. And the password stays private.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SipLineFixture.h"

namespace sipline {
namespace {

using peers::sipp::ExpectAnswer;
using peers::sipp::ExpectOk;
using peers::sipp::Offer;
using peers::sipp::OfferAll;
using peers::sipp::Pause;
using peers::sipp::Scenario;
using peers::sipp::SendAck;
using peers::sipp::SendAckForFailure;
using peers::sipp::SendBye;
using peers::sipp::SendInvite;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> Rtp(std::uint8_t firstByte, std::uint8_t payloadType,
                              std::vector<std::uint8_t> rest) {
  std::vector<std::uint8_t> packet = {firstByte, payloadType, 0, 1, 0, 0, 0, 160, 1, 2, 3, 4};
  for (std::uint8_t byte : rest) packet.push_back(byte);
  return packet;
}

TEST_F(SipLineTest, CallersOutsideAllowAndUnusableOffersNeverRing) {
  struct Case {
    std::map<std::string, std::string> keys;
    std::string offer;
    int status;
  };
  const Case cases[] = {
      {{{"allow", "10.0.0.0/8, ::1"}}, OfferAll(), 403},
      {{}, Offer("18", "      a=rtpmap:18 G729/8000\n"), 488},
      {{},
       Offer("96 101", "      a=rtpmap:96 PCMU/16000\n      a=rtpmap:101 telephone-event/8000\n"),
       488},
      {{}, "v=0\n      m=audio x RTP/AVP\n      c=garbage", 488},
      {{}, Offer("202", "      a=rtpmap:202 PCMA/8000\n"), 488},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    OpenLine(c.keys);
    auto sipp = Call("refused" + std::to_string(n++),
                     Scenario(SendInvite(c.offer) + ExpectAnswer(c.status) + SendAckForFailure()));
    ExpectSucceeded(*sipp);
    line_->Close();
  }
  EXPECT_EQ(events_.Count(LineEvent::kOffered), 0u);
  EXPECT_EQ(events_.Count(LineEvent::kRinging), 0u);
}

TEST_F(SipLineTest, CallerIdIsTheCallersOwnAndPrintable) {
  OpenLine();
  struct Case {
    std::string caller;
    std::string headers;
    std::string callerId;
  };
  const Case cases[] = {
      {"12%0d%0a34%1b", "", "1234"},
      // Only a trusted peer (the registrar, an address of allow) may assert an identity.
      {"555", "      P-Asserted-Identity: <sip:110@pbx>\n", "555"},
      {"555", "      Privacy: id\n", ""},
      {"anonymous", "", ""},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller + c.headers);
    auto sipp =
        Call("id" + std::to_string(n),
             Scenario(SendInvite(OfferAll(), c.headers) + ExpectAnswer(486) + SendAckForFailure()),
             {{"caller", c.caller}});
    tapi::ProviderCallId call = events_.WaitForOffer(n++);
    ASSERT_NE(call, 0u);
    EXPECT_EQ(line_->CallerID(call), c.callerId);
    ASSERT_EQ(line_->Drop(call), 0);
    ExpectSucceeded(*sipp);
    line_->Release(call);
  }
}

TEST_F(SipLineTest, BrokenSipAndRtpLeaveTheLineWorking) {
  OpenLine();
  const std::string garbage[] = {
      std::string("\x00\xff\x13", 3),
      "INVITE sip:poll@127.0.0.1 SIP/2.0\r\n\r\n",
      "INVITE sip:poll@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKx\r\n"
      "From: <sip:1@x>;tag=1\r\nTo: <sip:2@y>\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n"
      "Content-Length: 99999\r\n\r\nv=0",
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKnone\r\n\r\n",
      "BYE sip:poll@127.0.0.1 SIP/2.0\r\nFrom: " + std::string(3000, 'x') + "\r\n\r\n",
  };
  for (const std::string& datagram : garbage) rtp_.SendTo(sipPort_, Bytes(datagram));

  auto sipp = Call("survivor", Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() +
                                        Pause(2300) + SendBye() + ExpectOk()));
  tapi::ProviderCallId call = AnswerNextCall();
  std::unique_ptr<wave::Device> output = OpenDevice(call);
  TestSource source(800);
  output->Start(&source);
  ASSERT_TRUE(rtp_.WaitFor([](const auto& packets) { return !packets.empty(); }, 10s));
  std::uint16_t linePort = rtp_.Packets().front().sourcePort;
  const std::vector<std::uint8_t> hostile[] = {
      {0x80},
      Rtp(0x8F, 0, {}),                   // 15 CSRCs announced, none there
      Rtp(0x90, 0, {0, 0, 0xff, 0xff}),   // extension longer than the packet
      Rtp(0xA0, 0, {1, 2, 3, 200}),       // more padding than payload
      Rtp(0x80, 101, {5}),                // telephone event cut short
      Rtp(0x80, 101, {200, 0x80, 0, 0}),  // no such event
      Rtp(0x40, 101, {6, 0x80, 0, 0}),    // RTP version 1
      std::vector<std::uint8_t>(1400, 0x80),
  };
  for (const auto& packet : hostile) rtp_.SendTo(linePort, packet);

  // A stranger on another address who found the port cannot vote.
  int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
  ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(linePort);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  std::vector<std::uint8_t> vote = Rtp(0x80, 0x80 | 101, {9, 0x0A, 0, 160});
  ::sendto(stranger, vote.data(), vote.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(stranger);
  // The caller's own key, from where its RTP comes from.
  std::uint16_t sequence = 9;
  for (bool end : {false, true, true}) {
    rtp_.SendTo(linePort,
                peers::RtpBytes(101, !end, sequence++, 5000, peers::TelephoneEvent(4, end)));
  }

  ExpectSucceeded(*sipp);
  output->Stop();
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
  EXPECT_EQ(events_.Keys(call), "4");
}

TEST(SipLinesFile, PasswordReadableByOthersIsWarnedAboutAndNeverShown) {
  peers::TempFolder folder;
  std::string path = folder.File("lines.ini");
  folder.Write("lines.ini", "[poll]\ntype=sip\npassword=s3cret\n");
  tapi::LineSection section{"poll", {{"type", "sip"}, {"password", "s3cret"}}};
  for (mode_t mode : {0644, 0640, 0600}) {
    ::chmod(path.c_str(), mode);
    testing::internal::CaptureStderr();
    std::unique_ptr<tapi::LineProvider> line = MakeSipLine(section, path);
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(line);
    EXPECT_EQ(said.find("s3cret"), std::string::npos);
    EXPECT_EQ(said.find("other users can read it") != std::string::npos, mode != 0600) << said;
    tapi::LineCapabilities caps = line->Capabilities();
    EXPECT_EQ((caps.lineName + caps.providerInfo).find("s3cret"), std::string::npos);
  }
}

TEST(SipLinesFile, ATlsKeyReadableByOthersIsWarnedAbout) {
  peers::TempFolder folder;
  std::string key = folder.File("line.key");
  folder.Write("line.key", "not read here");
  tapi::LineSection section{"poll",
                            {{"type", "sip"},
                             {"transport", "tls"},
                             {"tls_certificate", folder.File("line.pem")},
                             {"tls_key", key}}};
  for (mode_t mode : {0644, 0640, 0600}) {
    ::chmod(key.c_str(), mode);
    testing::internal::CaptureStderr();
    std::unique_ptr<tapi::LineProvider> line = MakeSipLine(section, folder.File("lines.ini"));
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(line);
    EXPECT_EQ(said.find("TLS key and other users can read it") != std::string::npos, mode != 0600)
        << said;
  }
}

}  // namespace
}  // namespace sipline
