// Strangers' bytes on the SIP port and in the call's RTP: no crash, no vote that no key made,
// and the next good caller is answered.
#include <regex>

#include "FaultFixture.h"

namespace faults {
namespace {

using namespace std::chrono_literals;
using namespace peers::sipp;

using HostileInputTest = FaultTest;

// An INVITE from `socket`, with `drop` left out and `replace` put in place of a header.
std::string Invite(std::uint16_t to, const RawSocket& socket, const std::string& callId,
                   const std::string& sdp, const std::string& drop = "",
                   const std::map<std::string, std::string>& replace = {}) {
  std::string me = "127.0.0.1:" + std::to_string(socket.Port());
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Via", "SIP/2.0/UDP " + me + ";branch=z9hG4bK" + callId},
      {"From", "<sip:66@127.0.0.1>;tag=f" + callId},
      {"To", "<sip:poll@127.0.0.1>"},
      {"Call-ID", callId},
      {"CSeq", "1 INVITE"},
      {"Contact", "<sip:66@" + me + ">"},
      {"Max-Forwards", "70"},
      {"Content-Type", "application/sdp"},
      {"Content-Length", std::to_string(sdp.size())},
  };
  std::string text = "INVITE sip:poll@127.0.0.1:" + std::to_string(to) + " SIP/2.0\r\n";
  for (auto& [name, value] : headers) {
    if (name == drop) continue;
    auto other = replace.find(name);
    text += name + ": " + (other == replace.end() ? value : other->second) + "\r\n";
  }
  for (const auto& [name, value] : replace) {
    bool known = false;
    for (const auto& header : headers) known = known || header.first == name;
    if (!known) text += name + ": " + value + "\r\n";
  }
  return text + "\r\n" + sdp;
}

std::string Sdp(const std::string& formats, const std::string& attributes) {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
         "m=audio 9 RTP/AVP " +
         formats + "\r\n" + attributes;
}

// The status of the final answer to the request of `callId`, 0 when none came.
int FinalStatus(const RawSocket& socket, const std::string& callId) {
  auto deadline = std::chrono::steady_clock::now() + 1500ms;
  static const std::regex status("^SIP/2\\.0 ([1-6][0-9][0-9]) ");
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& datagram : socket.Receive(100ms)) {
      std::smatch match;
      if (datagram.find(callId) == std::string::npos ||
          !std::regex_search(datagram, match, status)) {
        continue;
      }
      int code = std::stoi(match[1]);
      if (code >= 200) return code;
    }
  }
  return 0;
}

TEST_F(HostileInputTest, BrokenSipNeitherCrashesNorVotesAndTheNextCallerIsAnswered) {
  StartQuorvane();
  RawSocket socket;
  const std::string pcmu =
      Sdp("0 101", "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n");
  struct Case {
    std::string name;
    std::string drop;
    std::map<std::string, std::string> replace;
    std::string sdp;
    // The final answer; kNot200: anything but an answer.
    int status;
  };
  constexpr int kNot200 = -1;
  std::string manyHeaders;
  for (int i = 0; i < 2000; ++i) manyHeaders += "y\r\nX-Filler-" + std::to_string(i) + ": y";
  const Case cases[] = {
      {"no-call-id", "Call-ID", {}, pcmu, kNot200},
      {"no-from", "From", {}, pcmu, kNot200},
      {"no-contact", "Contact", {}, pcmu, kNot200},
      {"huge-header", "", {{"Subject", std::string(60000, 'x')}}, pcmu, kNot200},
      {"many-headers", "", {{"X-Filler", manyHeaders}}, pcmu, kNot200},
      {"no-common-codec", "", {}, Sdp("18", "a=rtpmap:18 G729/8000\r\n"), 488},
      {"sdp-garbage", "", {}, "v=0\r\nm=audio x RTP/AVP\r\nc=garbage\r\n", 488},
  };
  int answered = 0;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string callId = "hostile" + std::to_string(n++) + "x" + std::to_string(socket.Port());
    socket.SendTo(sipPort_, Invite(sipPort_, socket, callId, c.sdp, c.drop, c.replace));
    int status = FinalStatus(socket, callId);
    if (c.status == kNot200) {
      EXPECT_NE(status, 200);
    } else {
      EXPECT_EQ(status, c.status) << Diagnostics();
    }
    if (status == 200) {
      // Never acknowledged: the no-response time frees the line.
      ASSERT_TRUE(WaitForLogged("Call closed.", ++answered)) << Diagnostics();
    }
  }
  const std::string datagrams[] = {
      std::string("\x00\xff\x13\x37\r\n\r\n", 8),
      Invite(sipPort_, socket, "truncated", pcmu).substr(0, 90),
      "INVITE sip:poll@127.0.0.1 SIP/2.0\r\n\r\n",
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKnone\r\n\r\n",
      "ACK sip:poll@127.0.0.1 SIP/2.0\r\nCall-ID: nobody\r\n\r\n",
      "BYE sip:poll@127.0.0.1 SIP/2.0\r\nFrom: " + std::string(3000, ',') + "\r\n\r\n",
      std::string(1400, '\n'),
  };
  for (const std::string& datagram : datagrams) socket.SendTo(sipPort_, datagram);

  Vote("survivor", "777", '2');
  EXPECT_EQ(quorvane_->Pool(), "777,2\r\n");
}

TEST_F(HostileInputTest, MalformedInvitesAreRefusedAndNeverRing) {
  StartQuorvane();
  RawSocket socket;
  const std::string pcmu =
      Sdp("0 101", "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n");
  // Longer than the 8 KB that the SIP stack reads a datagram into by itself.
  const std::string oversized = pcmu + "a=x-filler:" + std::string(9000, 'f') + "\r\n";
  struct Case {
    std::string name;
    std::string drop;
    std::map<std::string, std::string> replace;
    std::string sdp;
    int status;  // 0: no answer at all
  };
  const Case cases[] = {
      {"no-via", "Via", {}, pcmu, 0},  // nowhere to send an answer to
      {"no-to", "To", {}, pcmu, 400},
      {"no-cseq", "CSeq", {}, pcmu, 400},
      {"no-from", "From", {}, pcmu, 400},
      {"no-call-id", "Call-ID", {}, pcmu, 400},
      {"length-beyond-body", "", {{"Content-Length", std::to_string(pcmu.size() + 1)}}, pcmu, 400},
      {"negative-length", "", {{"Content-Length", "-1"}}, pcmu, 400},
      {"absurd-length", "", {{"Content-Length", "99999999999999999999"}}, pcmu, 400},
      {"two-from", "", {{"f", "<sip:77@127.0.0.1>;tag=second"}}, pcmu, 400},
      {"oversized-body", "", {}, oversized, 413},
      {"oversized-without-length", "Content-Length", {}, oversized, 413},
      {"oversized-headers", "", {{"Subject", std::string(9000, 's')}}, pcmu, 513},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string callId = "malformed" + std::to_string(n++) + "x" + std::to_string(socket.Port());
    socket.SendTo(sipPort_, Invite(sipPort_, socket, callId, c.sdp, c.drop, c.replace));
    EXPECT_EQ(FinalStatus(socket, callId), c.status) << Diagnostics();
  }
  EXPECT_TRUE(quorvane_->WaitForError("sip: dropped a malformed INVITE from 127.0.0.1:"));
  EXPECT_TRUE(quorvane_->WaitForError("sip: refused a malformed INVITE from 127.0.0.1:" +
                                      std::to_string(socket.Port()) + ": 400 More Than One From"));
  Vote("survivor", "777", '2');
  EXPECT_EQ(quorvane_->Pool(), "777,2\r\n");
  // Only the survivor was offered and rang.
  int offers = 0;
  int rings = 0;
  for (const std::string& line : quorvane_->Log()) {
    offers += line == "Incomming Call....";
    rings += line == "Ringing...";
  }
  EXPECT_EQ(offers, 1) << Diagnostics();
  EXPECT_EQ(rings, 1) << Diagnostics();
}

// The caller's Contact has the same user part, commas and all: the goodbye's BYE must
// still reach it.
TEST_F(HostileInputTest, ACallerIdOfControlCharactersAndCommasCannotForgeAPoolEntry) {
  StartQuorvane();
  struct Case {
    std::string caller;
    std::string logged;
    std::string entry;
  };
  const Case cases[] = {
      {"5,5%2C5%0D%0A3,9", "5,5,53,9", "55539,2\r\n"},
      {"12\x01\x1b%07%0d%0a34", "1234", "1234,2\r\n"},
  };
  std::string expected;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    auto sipp = Call("forger" + std::to_string(n++),
                     Answered(Pause(100) + PlayPcap(KeyPcap('2')) + ExpectBye()), c.caller);
    ExpectSucceeded(*sipp);
    expected += c.entry;
    EXPECT_EQ(quorvane_->Pool(), expected);
    EXPECT_EQ(Logged(c.logged), 1) << Diagnostics();
  }
}

std::string Rtp(std::uint8_t firstByte, std::uint8_t payloadType, std::uint32_t timestamp,
                const std::vector<std::uint8_t>& payload) {
  std::string packet = {static_cast<char>(firstByte),
                        static_cast<char>(payloadType),
                        0,
                        7,
                        static_cast<char>(timestamp >> 24),
                        static_cast<char>(timestamp >> 16),
                        static_cast<char>(timestamp >> 8),
                        static_cast<char>(timestamp),
                        1,
                        2,
                        3,
                        4};
  for (std::uint8_t byte : payload) packet.push_back(static_cast<char>(byte));
  return packet;
}

TEST_F(HostileInputTest, BrokenTelephoneEventsAreNoKeys) {
  StartQuorvane();
  auto sipp = Call("events", Answered(ExpectBye()), "888");
  std::uint16_t linePort = GreetingPort();
  ASSERT_NE(linePort, 0);
  // From the caller's own address, so only their content keeps them from counting.
  const std::string packets[] = {
      Rtp(0x80, 0x80 | 101, 1000, {}),
      Rtp(0x80, 101, 1001, {2}),
      Rtp(0x80, 101, 1002, {2, 0x0A}),
      Rtp(0x80, 101, 1003, {2, 0x8A, 0}),
      Rtp(0x80, 0x80 | 101, 1004, {16, 0x8A, 0, 160}),  // flash, not a key
      Rtp(0x80, 0x80 | 101, 1005, {255, 0x0A, 0xFF, 0xFF}),
      Rtp(0x8F, 0x80 | 101, 1006, {3, 0x0A, 0, 160}),   // 15 CSRCs announced, none there
      Rtp(0x90, 0x80 | 101, 1007, {0, 0, 0xFF, 0xFF}),  // extension beyond the packet
      Rtp(0xA0, 0x80 | 101, 1008, {3, 0x0A, 0, 200}),   // more padding than payload
      Rtp(0x40, 0x80 | 101, 1009, {3, 0x0A, 0, 160}),   // RTP version 1
      Rtp(0x80, 0x80 | 96, 1010, {3, 0x0A, 0, 160}),    // a payload type never agreed
      std::string(1, '\x80'),
  };
  for (const std::string& packet : packets) {
    rtp_.SendTo(linePort, std::vector<std::uint8_t>(packet.begin(), packet.end()));
  }
  // Then the caller's own key, well-formed.
  std::uint16_t sequence = 9;
  for (bool end : {false, true, true}) {
    rtp_.SendTo(linePort,
                peers::RtpBytes(101, !end, sequence++, 5000, peers::TelephoneEvent(1, end)));
  }
  ExpectSucceeded(*sipp);
  EXPECT_EQ(quorvane_->Pool(), "888,1\r\n");
}

}  // namespace
}  // namespace faults
