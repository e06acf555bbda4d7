// DTLS-SRTP calls to a line with real packets: a caller's DTLS end (OpenSSL) on its RTP port,
// the line's answer and handshake in either role, its keys against the caller's, and what the
// line hears: a key once, and nothing sent in the clear, forged, by an impostor whose
// certificate is not the one its SDP names, or by a stranger, before, during or after the
// handshake.
#include <algorithm>
#include <regex>

#include "DtlsPeer.h"
#include "PcapWriter.h"
#include "RawCalls.h"
#include "SipLineFixture.h"
#include "SipSocket.h"
#include "StderrTap.h"
#include "platform/tapi/sip/DtlsSrtp.h"
#include "platform/tapi/sip/Re.h"

namespace sipline {
namespace {

// A caller's SRTP context of one direction, libre's, keyed by the handshake.
class Srtp {
 public:
  explicit Srtp(const std::vector<std::uint8_t>& key) {
    EXPECT_EQ(key.size(), 30u);
    EXPECT_EQ(srtp_alloc(&srtp_, SRTP_AES_CM_128_HMAC_SHA1_80, key.data(), key.size(), 0), 0);
  }
  ~Srtp() { mem_deref(srtp_); }
  Srtp(const Srtp&) = delete;
  Srtp& operator=(const Srtp&) = delete;

  std::vector<std::uint8_t> Protect(const std::vector<std::uint8_t>& rtp) {
    return Run(rtp, srtp_encrypt).value_or(std::vector<std::uint8_t>{});
  }
  std::vector<std::uint8_t> ProtectRtcp(const std::vector<std::uint8_t>& rtcp) {
    return Run(rtcp, srtcp_encrypt).value_or(std::vector<std::uint8_t>{});
  }
  std::optional<std::vector<std::uint8_t>> Unprotect(const std::vector<std::uint8_t>& srtp) {
    return Run(srtp, srtp_decrypt);
  }

 private:
  std::optional<std::vector<std::uint8_t>> Run(const std::vector<std::uint8_t>& in,
                                               int (*step)(struct srtp*, mbuf*)) {
    mbuf* packet = mbuf_alloc(in.size() + 32);
    (void)mbuf_write_mem(packet, in.data(), in.size());
    mbuf_set_pos(packet, 0);
    int err = step(srtp_, packet);
    std::optional<std::vector<std::uint8_t>> result;
    if (err == 0) result.emplace(mbuf_buf(packet), mbuf_buf(packet) + mbuf_get_left(packet));
    mem_deref(packet);
    return result;
  }

  struct srtp* srtp_ = nullptr;
};

// A press as a caller sends it: the event's start and three ends, one timestamp.
std::vector<std::vector<std::uint8_t>> Press(int key, std::uint16_t sequence,
                                             std::uint32_t timestamp) {
  std::vector<std::vector<std::uint8_t>> packets;
  for (int i = 0; i < 4; ++i) {
    packets.push_back(peers::RtpBytes(101, i == 0, static_cast<std::uint16_t>(sequence + i),
                                      timestamp, peers::TelephoneEvent(key, i > 0)));
  }
  return packets;
}

struct Answer {
  std::uint16_t rtpPort = 0;
  std::string setup;
  std::string fingerprint;
  std::string tlsId;
};

std::string Attribute(const std::string& sdp, const std::string& name) {
  std::smatch found;
  if (!std::regex_search(sdp, found, std::regex("a=" + name + ":([^\r\n]*)"))) return "";
  return found[1];
}

class SipDtlsTest : public SipLineTest {
 protected:
  void SetUp() override {
    OpenLine({{"media_encryption", "require"}, {"srtp_keying", "dtls"}, {"rtp_timeout", "0"}});
  }

  // An offer of DTLS-SRTP from `peer`'s port, with the fingerprint it names; with telephone
  // events unless the test takes them away.
  std::string DtlsOffer(const peers::DtlsPeer& peer, const std::string& setup, int version = 1,
                        const std::string& extra = "",
                        const std::string& profile = "UDP/TLS/RTP/SAVP") const {
    return "v=0\r\no=caller 1 " + std::to_string(version) +
           " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio " +
           std::to_string(peer.Port()) + " " + profile +
           (withEvents_ ? " 0 101\r\na=rtpmap:101 telephone-event/8000\r\n" : " 0\r\n") +
           "a=rtpmap:0 PCMU/8000\r\na=fingerprint:sha-256 " + peer.Fingerprint() +
           "\r\na=setup:" + setup + "\r\n" + extra;
  }

  // The call, answered and acknowledged; the answer's DTLS attributes.
  Answer Connect(const peers::DtlsPeer& peer, const std::string& setup,
                 const std::string& profile = "UDP/TLS/RTP/SAVP", const std::string& extra = "") {
    caller_ = std::make_unique<peers::SipSocket>("127.0.0.1");
    callId_ = "dtls" + std::to_string(calls_) + "@127.0.0.1";
    caller_->Send(sipPort_, RawInvite(sipPort_, *caller_, callId_, "<sip:555@127.0.0.1>;tag=c"),
                  DtlsOffer(peer, setup, 1, extra, profile));
    call_ = events_.WaitForOffer(calls_++);
    EXPECT_NE(call_, 0u);
    EXPECT_EQ(line_->Answer(call_), 0);
    std::optional<std::string> ok = caller_->Await("SIP/2.0 200");
    EXPECT_TRUE(ok);
    if (!ok) return {};
    lineTag_ = peers::TagOf(peers::HeaderOf(*ok, "To"));
    caller_->Send(sipPort_, InDialog("ACK", 1, "ack"));
    EXPECT_TRUE(events_.WaitForState(call_, LINECALLSTATE_CONNECTED));
    Answer answer;
    std::smatch media;
    if (std::regex_search(*ok, media, std::regex("m=audio ([0-9]+) " + profile + " "))) {
      answer.rtpPort = static_cast<std::uint16_t>(std::stoi(media[1]));
    }
    answer.setup = Attribute(*ok, "setup");
    answer.fingerprint = Attribute(*ok, "fingerprint");
    answer.tlsId = Attribute(*ok, "tls-id");
    return answer;
  }
  // A re-INVITE of the caller's; the answer's setup attribute, "" when it was refused.
  std::string Reinvite(int cseq, const std::string& offer) {
    caller_->Send(
        sipPort_,
        InDialog("INVITE", cseq, "re" + std::to_string(cseq)) + "Content-Type: application/sdp\n",
        offer);
    std::optional<std::string> answer = caller_->AwaitFinal();
    if (!answer || peers::StatusOf(*answer) != 200) return "";
    caller_->Send(sipPort_, InDialog("ACK", cseq, "reack" + std::to_string(cseq)));
    return Attribute(*answer, "setup");
  }
  std::string InDialog(const std::string& method, int cseq, const std::string& branch) const {
    return method + " sip:555@127.0.0.1 SIP/2.0\n" + RawVia(*caller_, branch) +
           "From: <sip:555@127.0.0.1>;tag=c\nTo: <sip:quorvane@127.0.0.1>;tag=" + lineTag_ +
           "\nCall-ID: " + callId_ + "\nCSeq: " + std::to_string(cseq) + " " + method +
           "\nContact: <sip:555@" + caller_->Address() + ">\nMax-Forwards: 70\n";
  }
  void HangUp() {
    caller_->Send(sipPort_, InDialog("BYE", 9, "bye"));
    ASSERT_TRUE(caller_->AwaitFinal());
    ASSERT_TRUE(events_.WaitForState(call_, LINECALLSTATE_IDLE));
    line_->Release(call_);
  }
  // What a caller without the keys sends, each packet a key of its own: one in the clear,
  // one encrypted with a key of its own making.
  std::size_t SendHostile(peers::DtlsPeer& peer, std::uint16_t sequence) {
    Srtp guessed(std::vector<std::uint8_t>(30, 0x42));
    peer.Send(Press(9, sequence, 9000)[0]);
    peer.Send(guessed.Protect(Press(8, static_cast<std::uint16_t>(sequence + 1), 8000)[0]));
    return 2;
  }

  bool withEvents_ = true;
  std::unique_ptr<peers::SipSocket> caller_;
  std::string callId_;
  std::string lineTag_;
  tapi::ProviderCallId call_ = 0;
  std::size_t calls_ = 0;
};

// To actpass and to passive the line connects (RFC 8842), to active it waits; the profile
// with feedback, as WebRTC offers it (with rtcp-mux and a tls-id), is answered in kind. Garbage
// before, during and after the handshake is dropped and counted, the press with the keys is
// one key, and what the line sends was never in the clear.
TEST_F(SipDtlsTest, EitherRoleKeysTheCallAndOnlyTheHandshakesKeysAreHeard) {
  struct Case {
    const char* offered;
    const char* answered;
    const char* profile = "UDP/TLS/RTP/SAVP";
    const char* extra = "";
  };
  const Case cases[] = {
      {"actpass", "active"},
      {"active", "passive"},
      {"passive", "active"},
      {"actpass", "active", "UDP/TLS/RTP/SAVPF", "a=rtcp-mux\r\na=tls-id:1a2b3c\r\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.offered) + " " + c.profile);
    peers::StderrTap said(folder_.File("stderr-" + std::to_string(n++) + ".txt"));
    peers::DtlsPeer peer;
    ASSERT_TRUE(peer.Made());
    Answer answer = Connect(peer, c.offered, c.profile, c.extra);
    EXPECT_EQ(answer.setup, c.answered);
    ASSERT_NE(answer.rtpPort, 0);
    // RFC 8842: a tls-id of the line's own answers one of the caller's.
    EXPECT_EQ(answer.tlsId.empty(), *c.extra == '\0') << answer.tlsId;
    EXPECT_NE(answer.tlsId, "1a2b3c");
    std::size_t hostile = 0;
    std::uint16_t sequence = 100;
    ASSERT_TRUE(peer.Handshake(answer.setup == "passive", answer.rtpPort, 8s,
                               [&] { hostile += SendHostile(peer, sequence += 2); }));
    EXPECT_EQ(peer.LineFingerprint(), answer.fingerprint.substr(answer.fingerprint.find(' ') + 1));
    Srtp send(peer.SendKey());
    Srtp receive(peer.ReceiveKey());
    hostile += SendHostile(peer, sequence += 2);
    // A receiver report on the RTP port, as with rtcp-mux: authentic, so not counted.
    peer.Send(send.ProtectRtcp({0x80, 0xc9, 0x00, 0x01, 0x51, 0x52, 0x53, 0x54}));
    for (const auto& packet : Press(5, 200, 5000)) peer.Send(send.Protect(packet));
    hostile += SendHostile(peer, 300);
    ASSERT_TRUE(events_.WaitForKeys(call_, 1, 5s));
    // What the line sent is SRTP under the handshake's keys, its greeting's silence PCMU.
    std::optional<std::vector<std::uint8_t>> heard = peer.Receive(5s);
    ASSERT_TRUE(heard);
    std::optional<std::vector<std::uint8_t>> plain = receive.Unprotect(*heard);
    ASSERT_TRUE(plain) << "not under the handshake's keys";
    EXPECT_EQ((*plain)[1] & 0x7f, 0);
    EXPECT_EQ(peer.OthersDuringHandshake(), 0u) << "the line sent before it had keys";
    ASSERT_NO_FATAL_FAILURE(HangUp());
    EXPECT_EQ(events_.Keys(call_), "5");
    EXPECT_TRUE(said.WaitFor("sip: dropped " + std::to_string(hostile) + " packets", 5s))
        << said.Text();
  }
}

// The certificate the caller shows must be the one its SDP names, and the handshake must
// agree on an SRTP profile: otherwise it may succeed on the caller's side, yet its keys key
// nothing, and the call ends with one line on standard error.
TEST_F(SipDtlsTest, AnImpostorOrAHandshakeWithoutSrtpGetsNoKeyHeardAndEndsTheCall) {
  struct Case {
    peers::DtlsPeer::Kind kind;
    const char* offered;
    const char* said;
  };
  const char* const mismatch = "does not match the fingerprint of its SDP";
  const char* const noProfile = "agreed on no SRTP profile";
  const Case cases[] = {
      {peers::DtlsPeer::Kind::kImpostor, "actpass", mismatch},
      {peers::DtlsPeer::Kind::kImpostor, "active", mismatch},
      {peers::DtlsPeer::Kind::kNoSrtp, "actpass", noProfile},
      {peers::DtlsPeer::Kind::kNoSrtp, "active", noProfile},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.offered) + ": " + c.said);
    peers::StderrTap said(folder_.File("stderr-" + std::to_string(n++) + ".txt"));
    peers::DtlsPeer caller(c.kind);
    ASSERT_TRUE(caller.Made());
    Answer answer = Connect(caller, c.offered);
    ASSERT_NE(answer.rtpPort, 0);
    // The line ends the handshake as it sees the certificate, which may leave ours unfinished.
    bool finished = caller.Handshake(answer.setup == "passive", answer.rtpPort, 3s);
    if (finished && !caller.SendKey().empty()) {
      Srtp send(caller.SendKey());
      for (const auto& packet : Press(7, 200, 7000)) caller.Send(send.Protect(packet));
    }
    EXPECT_TRUE(caller_->Await("BYE", 5s));
    EXPECT_TRUE(events_.WaitForState(call_, LINECALLSTATE_IDLE));
    line_->Release(call_);
    EXPECT_EQ(events_.Keys(call_), "");
    std::string text = said.Text();
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
    EXPECT_EQ(text.find("sip: hung up on"), text.rfind("sip: hung up on")) << text;
    EXPECT_FALSE(caller.Receive(300ms)) << "the line sent audio without keys";
  }
}

// A handshake from another host, ahead of the caller's, is not taken; the caller's then is.
TEST_F(SipDtlsTest, AStrangersHandshakeIsNotTaken) {
  peers::DtlsPeer peer;
  peers::DtlsPeer stranger(peers::DtlsPeer::Kind::kHonest, "127.0.0.2");
  ASSERT_TRUE(peer.Made());
  ASSERT_TRUE(stranger.Made());
  Answer answer = Connect(peer, "active");
  ASSERT_EQ(answer.setup, "passive");
  EXPECT_FALSE(stranger.Handshake(true, answer.rtpPort, 1500ms));
  ASSERT_TRUE(peer.Handshake(true, answer.rtpPort, 5s));
  Srtp send(peer.SendKey());
  for (const auto& packet : Press(3, 10, 3000)) peer.Send(send.Protect(packet));
  ASSERT_TRUE(events_.WaitForKeys(call_, 1, 5s));
  ASSERT_NO_FATAL_FAILURE(HangUp());
  EXPECT_EQ(events_.Keys(call_), "3");
}

// The worst order: the caller, done with its side of the handshake, presses at once, and its
// press reaches the line before the handshake's last flight. It waits for the keys and counts
// once.
TEST_F(SipDtlsTest, APressThatOvertakesTheLastFlightCountsOnceTheKeysCome) {
  peers::DtlsPeer peer;
  ASSERT_TRUE(peer.Made());
  Answer answer = Connect(peer, "actpass");
  ASSERT_EQ(answer.setup, "active");
  ASSERT_TRUE(peer.HandshakeHoldingTheLastFlight(answer.rtpPort, 5s));
  Srtp send(peer.SendKey());
  for (const auto& packet : Press(6, 10, 6000)) peer.Send(send.Protect(packet));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(events_.Keys(call_), "") << "heard before the keys";
  peer.SendLastFlight();
  ASSERT_TRUE(events_.WaitForKeys(call_, 1, 5s));
  for (const auto& packet : Press(6, 10, 6000)) peer.Send(send.Protect(packet));  // replayed
  std::this_thread::sleep_for(200ms);
  ASSERT_NO_FATAL_FAILURE(HangUp());
  EXPECT_EQ(events_.Keys(call_), "6");
}

// Without telephone events the caller's tones are its keys, heard in its decrypted audio; a
// tone sent in the clear amid them is not.
TEST_F(SipDtlsTest, InBandTonesAreKeysInsideDtlsSrtp) {
  withEvents_ = false;
  peers::DtlsPeer peer;
  ASSERT_TRUE(peer.Made());
  Answer answer = Connect(peer, "actpass");
  ASSERT_TRUE(peer.Handshake(false, answer.rtpPort, 5s));
  line_->MonitorDigits(call_, true);
  Srtp send(peer.SendKey());
  auto stretch = [](char key, int ms) {
    return key == ' ' ? std::vector<std::int16_t>(static_cast<std::size_t>(8 * ms), 0)
                      : peers::TouchTone(key, ms);
  };
  std::vector<std::int16_t> audio;
  for (auto [key, ms] : {std::pair{' ', 200}, {'4', 100}, {' ', 300}}) {
    std::vector<std::int16_t> part = stretch(key, ms);
    audio.insert(audio.end(), part.begin(), part.end());
  }
  std::vector<peers::PcapRtp> packets = peers::Packetize(peers::EncodeMuLaw(audio), 0);
  std::vector<peers::PcapRtp> clear = peers::Packetize(peers::EncodeMuLaw(stretch('9', 100)), 0);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    peer.Send(
        send.Protect(peers::RtpBytes(0, packets[i].marker, static_cast<std::uint16_t>(i),
                                     static_cast<std::uint32_t>(160 * i), packets[i].payload)));
    if (i < clear.size()) {
      peer.Send(peers::RtpBytes(0, false, static_cast<std::uint16_t>(1000 + i),
                                static_cast<std::uint32_t>(160 * i), clear[i].payload, 0x99));
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(events_.WaitForKeys(call_, 1, 5s));
  std::this_thread::sleep_for(300ms);
  ASSERT_NO_FATAL_FAILURE(HangUp());
  EXPECT_EQ(events_.Keys(call_), "4");
}

// A call without SDP gets the line's own offer, DTLS-SRTP with actpass where that is all it
// takes; the answer in the ACK chooses who connects, and the press with its keys counts.
TEST_F(SipDtlsTest, ACallWithoutSdpGetsADtlsOfferAndEitherAnswerKeysIt) {
  for (const char* answered : {"active", "passive"}) {
    SCOPED_TRACE(answered);
    peers::DtlsPeer peer;
    ASSERT_TRUE(peer.Made());
    caller_ = std::make_unique<peers::SipSocket>("127.0.0.1");
    callId_ = "nosdp" + std::to_string(calls_) + "@127.0.0.1";
    std::string invite = RawInvite(sipPort_, *caller_, callId_, "<sip:555@127.0.0.1>;tag=c");
    caller_->Send(sipPort_, invite.substr(0, invite.find("Content-Type:")));
    call_ = events_.WaitForOffer(calls_++);
    ASSERT_NE(call_, 0u);
    ASSERT_EQ(line_->Answer(call_), 0);
    std::optional<std::string> ok = caller_->Await("SIP/2.0 200");
    ASSERT_TRUE(ok);
    lineTag_ = peers::TagOf(peers::HeaderOf(*ok, "To"));
    std::smatch media;
    ASSERT_TRUE(std::regex_search(*ok, media, std::regex("m=audio ([0-9]+) UDP/TLS/RTP/SAVP ")))
        << *ok;
    auto port = static_cast<std::uint16_t>(std::stoi(media[1]));
    EXPECT_EQ(Attribute(*ok, "setup"), "actpass");
    EXPECT_FALSE(Attribute(*ok, "tls-id").empty());
    std::string fingerprint = Attribute(*ok, "fingerprint");
    caller_->Send(sipPort_, InDialog("ACK", 1, "ack") + "Content-Type: application/sdp\n",
                  DtlsOffer(peer, answered));
    ASSERT_TRUE(events_.WaitForState(call_, LINECALLSTATE_CONNECTED));
    ASSERT_TRUE(peer.Handshake(std::string(answered) == "active", port, 5s));
    EXPECT_EQ(peer.LineFingerprint(), fingerprint.substr(fingerprint.find(' ') + 1));
    Srtp send(peer.SendKey());
    for (const auto& packet : Press(8, 10, 8000)) peer.Send(send.Protect(packet));
    ASSERT_TRUE(events_.WaitForKeys(call_, 1, 5s));
    ASSERT_NO_FATAL_FAILURE(HangUp());
    EXPECT_EQ(events_.Keys(call_), "8");
  }
}

// Hold and resume with the call's certificate keep its keys: no new handshake, a press with
// them counts. A new certificate (the caller moved its media, say) is a new association;
// from then on only its keys are heard.
TEST_F(SipDtlsTest, AReinviteKeepsTheKeysUnlessItNamesAnotherCertificate) {
  peers::DtlsPeer peer;
  ASSERT_TRUE(peer.Made());
  Answer answer = Connect(peer, "actpass");
  ASSERT_TRUE(peer.Handshake(false, answer.rtpPort, 5s));
  Srtp send(peer.SendKey());
  for (const auto& packet : Press(1, 10, 1000)) peer.Send(send.Protect(packet));
  ASSERT_TRUE(events_.WaitForKeys(call_, 1, 5s));

  EXPECT_EQ(Reinvite(2, DtlsOffer(peer, "actpass", 2, "a=sendonly\r\n")), "active");
  EXPECT_EQ(Reinvite(3, DtlsOffer(peer, "actpass", 3)), "active");
  for (const auto& packet : Press(2, 20, 2000)) peer.Send(send.Protect(packet));
  ASSERT_TRUE(events_.WaitForKeys(call_, 2, 5s));
  (void)peer.Receive(500ms);
  EXPECT_EQ(peer.RecordsAfterHandshake(), 0u) << "the line began the handshake again";

  peers::DtlsPeer moved;
  ASSERT_TRUE(moved.Made());
  EXPECT_EQ(Reinvite(4, DtlsOffer(moved, "actpass", 4)), "active");
  ASSERT_TRUE(moved.Handshake(false, answer.rtpPort, 5s));
  Srtp sendMoved(moved.SendKey());
  for (const auto& packet : Press(4, 40, 4000)) peer.Send(send.Protect(packet));
  for (const auto& packet : Press(3, 30, 3000)) moved.Send(sendMoved.Protect(packet));
  ASSERT_TRUE(events_.WaitForKeys(call_, 3, 5s));
  ASSERT_NO_FATAL_FAILURE(HangUp());
  EXPECT_EQ(events_.Keys(call_), "123");
}

// A caller that never begins the handshake it asked to begin: the call ends in bounded time,
// and the line never sent it a packet of audio.
TEST_F(SipDtlsTest, AHandshakeThatNeverComesEndsTheCall) {
  peers::StderrTap said(folder_.File("stderr.txt"));
  peers::DtlsPeer peer;
  ASSERT_TRUE(peer.Made());
  Answer answer = Connect(peer, "active");
  ASSERT_EQ(answer.setup, "passive");
  EXPECT_FALSE(peer.Receive(std::chrono::seconds(DtlsSrtp::kHandshakeSeconds - 1)));
  EXPECT_TRUE(caller_->Await("BYE", 5s));
  EXPECT_TRUE(said.WaitFor("did not finish within", 1s)) << said.Text();
  EXPECT_TRUE(events_.WaitForState(call_, LINECALLSTATE_IDLE));
  line_->Release(call_);
}

// An offer turned away for its encryption says, to the caller and to the operator, what the
// line would have taken.
using SipDtlsRefusalTest = SipLineTest;

TEST_F(SipDtlsRefusalTest, AnOfferOfTheWrongEncryptionIsToldWhatTheLineTakes) {
  struct Case {
    const char* encryption;
    bool dtlsOffer;
    const char* warning;
  };
  const Case cases[] = {
      {"off", true, "this line takes no SRTP"},
      {"require", false, "this line takes SRTP keyed by DTLS-SRTP only, and requires it"},
  };
  peers::StderrTap said(folder_.File("stderr.txt"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encryption);
    if (line_) line_->Close();
    sipPort_ = peers::FreeUdpPort();
    OpenLine({{"media_encryption", c.encryption}, {"srtp_keying", "dtls"}});
    peers::DtlsPeer peer;
    peers::SipSocket caller("127.0.0.1");
    std::string offer = RawOffer(peer.Port());
    if (c.dtlsOffer) {
      offer = std::regex_replace(offer, std::regex("RTP/AVP"), "UDP/TLS/RTP/SAVP") +
              "a=fingerprint:sha-256 " + peer.Fingerprint() + "\r\na=setup:actpass\r\n";
    }
    caller.Send(sipPort_,
                RawInvite(sipPort_, caller, std::string("refused-") + c.encryption + "@127.0.0.1",
                          "<sip:555@127.0.0.1>;tag=c"),
                offer);
    std::optional<std::string> answer = caller.AwaitFinal();
    ASSERT_TRUE(answer);
    EXPECT_EQ(peers::StatusOf(*answer), 488);
    EXPECT_NE(peers::HeaderOf(*answer, "Warning").find(c.warning), std::string::npos) << *answer;
  }
  EXPECT_TRUE(said.WaitFor("encrypted media, which this line does not take (488)", 5s))
      << said.Text();
  EXPECT_TRUE(said.WaitFor("this line requires SRTP keyed by DTLS-SRTP (488)", 5s)) << said.Text();
}

}  // namespace
}  // namespace sipline
