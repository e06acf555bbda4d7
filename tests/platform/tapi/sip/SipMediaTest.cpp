// What a SIP line sends and hears: the prompt's RTP, the codecs of the caller's offer and
// its keys by telephone event, INFO and in-band tone.
#include <regex>

#include "PcapWriter.h"
#include "SipLineFixture.h"

namespace sipline {
namespace {

using peers::TouchTone;
using peers::sipp::ExpectAnswer;
using peers::sipp::ExpectBye;
using peers::sipp::ExpectOk;
using peers::sipp::Offer;
using peers::sipp::OfferAll;
using peers::sipp::Pause;
using peers::sipp::PlayPcap;
using peers::sipp::Scenario;
using peers::sipp::SendAck;
using peers::sipp::SendBye;
using peers::sipp::SendInfo;
using peers::sipp::SendInvite;

TEST_F(SipLineTest, AnsweredCallSendsThePromptAndTakesTelephoneEventKeys) {
  OpenLine();
  auto sipp = Call("vote",
                   Scenario(SendInvite(OfferAll()) + ExpectAnswer() + Pause(300) + SendAck() +
                            Pause(500) + PlayPcap(kDtmfPcaps + "dtmf_2833_1.pcap") + ExpectBye()),
                   {{"caller", "0301234567"}});
  tapi::ProviderCallId call = events_.WaitForOffer();
  ASSERT_NE(call, 0u);
  EXPECT_EQ(line_->CallerID(call), "0301234567");
  std::optional<UINT> device = line_->WaveOutDevice(call);
  ASSERT_TRUE(device);
  ASSERT_EQ(line_->Answer(call), 0);
  EXPECT_EQ(line_->Answer(call), LINEERR_INVALCALLSTATE);

  // The player starts before the caller's ACK: nothing of it may be lost.
  TestSource source(8000);
  std::unique_ptr<wave::Device> output = wave::CreateWaveOutDevice(*device);
  ASSERT_TRUE(output);
  output->Start(&source);
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_CONNECTED));
  ASSERT_TRUE(events_.WaitForKeys(call, 1));
  ASSERT_TRUE(
      rtp_.WaitFor([](const auto& packets) { return Playback(packets, 50).size() == 50; }, 10s));
  output->Stop();
  std::this_thread::sleep_for(300ms);  // a late copy of the key would come now
  EXPECT_EQ(events_.Keys(call), "1");
  ASSERT_EQ(line_->Drop(call), 0);
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
  EXPECT_EQ(events_.States(call),
            (std::vector<DWORD>{LINECALLSTATE_CONNECTED, LINECALLSTATE_IDLE}));
  ExpectSucceeded(*sipp);
  output.reset();
  line_->Release(call);

  // Silence until the player's first block and after its last, on the prompt's clock.
  std::vector<peers::RtpPacket> all = rtp_.Packets();
  ExpectOneSteadyStream(all);
  std::vector<peers::RtpPacket> packets = Playback(all, 50);
  ASSERT_EQ(packets.size(), 50u);
  for (const peers::RtpPacket& packet : all) {
    bool inPlayback = static_cast<std::uint16_t>(packet.sequence - packets[0].sequence) < 50;
    EXPECT_EQ(IsSilence(packet), !inPlayback) << packet.sequence;
  }
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packets[i].payloadType, 0);
    EXPECT_EQ(packets[i].marker, i == 0);
    ASSERT_EQ(packets[i].payload.size(), 160u);
    for (size_t f = 0; f < 160; ++f) {
      int heard = peers::DecodeMuLaw(packets[i].payload[f]);
      int played = source.Samples()[i * 160 + f];
      ASSERT_NEAR(heard, played, 8000 / 16) << "frame " << f;
    }
  }
  // 20 ms apart on the whole, and never in bursts.
  auto span = packets.back().arrived - packets.front().arrived;
  EXPECT_GT(span, 49 * 20ms - 100ms);
}

// Each packet as a letter: M a playback's first, a the rest of its audio, . silence.
std::string Shape(const std::vector<peers::RtpPacket>& packets) {
  std::string shape;
  for (const peers::RtpPacket& packet : packets) {
    shape += packet.marker ? 'M' : IsSilence(packet) ? '.' : 'a';
  }
  return shape;
}

void WaitUntilDrained(TestSource& source) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!source.Drained() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(source.Drained());
}

TEST_F(SipLineTest, BetweenPlaybacksSilenceKeepsTheStreamGoingAndEachPlaybackIsMarked) {
  OpenLine();
  auto sipp =
      Call("spurts", Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() + ExpectBye()));
  tapi::ProviderCallId call = AnswerNextCall();
  std::unique_ptr<wave::Device> output = OpenDevice(call);
  ASSERT_TRUE(output);
  TestSource first(1600);
  output->Start(&first);
  WaitUntilDrained(first);
  // Nothing queued for half a second, as while the caller decides.
  std::this_thread::sleep_for(500ms);
  output->Stop();
  TestSource second(800);
  output->Start(&second);
  WaitUntilDrained(second);
  std::this_thread::sleep_for(100ms);
  output->Stop();
  ASSERT_EQ(line_->Drop(call), 0);
  ExpectSucceeded(*sipp);

  std::vector<peers::RtpPacket> packets = rtp_.Packets();
  ExpectOneSteadyStream(packets);
  EXPECT_TRUE(std::regex_match(Shape(packets), std::regex("\\.*Ma{9}\\.{20,}Ma{4}\\.+")))
      << Shape(packets);
}

TEST_F(SipLineTest, AnswerFollowsTheCallersOrderAndPayloadNumbers) {
  OpenLine();
  // Static payload types may come without an rtpmap line.
  std::string offer = Offer("8 0 96",
                            "      a=rtpmap:96 telephone-event/8000\n"
                            "      a=fmtp:96 0-15\n");
  std::string expectAnswer =
      "  <recv response=\"100\" optional=\"true\"/>\n"
      "  <recv response=\"180\" optional=\"true\"/>\n"
      "  <recv response=\"200\" rrs=\"true\"><action>\n"
      "    <ereg regexp=\"m=audio [0-9]+ RTP/AVP 8 0 96\" search_in=\"body\" check_it=\"true\""
      " assign_to=\"formats\"/>\n"
      "    <ereg regexp=\"a=rtpmap:96 telephone-event/8000\" search_in=\"body\""
      " check_it=\"true\" assign_to=\"events\"/>\n"
      "  </action></recv>\n";
  auto sipp =
      Call("order", Scenario(SendInvite(offer) + expectAnswer +
                             SendAck("      Subject: [$formats] [$events]\n") + ExpectBye()));
  tapi::ProviderCallId call = AnswerNextCall();
  std::unique_ptr<wave::Device> output = OpenDevice(call);
  TestSource source(800);
  output->Start(&source);
  ASSERT_TRUE(
      rtp_.WaitFor([](const auto& packets) { return Playback(packets, 5).size() == 5; }, 10s));
  output->Stop();
  ASSERT_EQ(line_->Drop(call), 0);
  ExpectSucceeded(*sipp);
  std::vector<peers::RtpPacket> packets = Playback(rtp_.Packets(), 5);
  ASSERT_EQ(packets.size(), 5u);
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].payloadType, 8);
    for (size_t f = 0; f < 160; ++f) {
      ASSERT_NEAR(peers::DecodeALaw(packets[i].payload[f]), source.Samples()[i * 160 + f], 500);
    }
  }
}

TEST_F(SipLineTest, KeysBySipInfoCountOnceEvenWhenTheyAlsoComeAsEvents) {
  OpenLine();
  auto sipp =
      Call("info", Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() +
                            SendInfo("application/dtmf-relay", "Signal=5\n      Duration=160", 2) +
                            ExpectOk() + SendInfo("application/dtmf", "#", 3) + ExpectOk() +
                            SendInfo("text/plain", "Signal=9", 4) + "  <recv response=\"415\"/>\n" +
                            // One press of 1, sent both ways at once.
                            PlayPcap(kDtmfPcaps + "dtmf_2833_1.pcap") +
                            SendInfo("application/dtmf-relay", "Signal=1", 5) + ExpectOk() +
                            Pause(1000) + SendBye(6) + ExpectOk()));
  tapi::ProviderCallId call = AnswerNextCall();
  ExpectSucceeded(*sipp);
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
  EXPECT_EQ(events_.Keys(call), "5#1");
}

TEST_F(SipLineTest, InBandTonesAreKeysWhenTheCallHasNoTelephoneEvents) {
  OpenLine();
  std::vector<std::int16_t> audio(8 * 200, 0);
  for (char key : {'7', '*'}) {
    std::vector<std::int16_t> tone = TouchTone(key, 120);
    audio.insert(audio.end(), tone.begin(), tone.end());
    audio.insert(audio.end(), 8 * 200, 0);
  }
  std::string pcap = folder_.File("tones.pcap");
  peers::WritePcap(pcap, peers::Packetize(peers::EncodeMuLaw(audio), 0));
  auto sipp = Call("inband", Scenario(SendInvite(Offer("0", "      a=rtpmap:0 PCMU/8000\n")) +
                                      ExpectAnswer() + SendAck() + Pause(300) + PlayPcap(pcap) +
                                      Pause(1500) + SendBye() + ExpectOk()));
  tapi::ProviderCallId call = events_.WaitForOffer();
  ASSERT_EQ(line_->Answer(call), 0);
  line_->MonitorDigits(call, true);
  ExpectSucceeded(*sipp);
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
  EXPECT_EQ(events_.Keys(call), "7*");
}

// The ACK of a call that came without SDP carries the answer to the offer in the 200 OK.
std::string AckWithAnswer() {
  return "  <send><![CDATA[\n"
         "      ACK [next_url] SIP/2.0\n"
         "      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
         "      From: <sip:[caller]@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
         "      [last_To:]\n"
         "      Call-ID: [call_id]\n"
         "      [routes]\n"
         "      CSeq: 1 ACK\n"
         "      Content-Type: application/sdp\n"
         "      Content-Length: [len]\n"
         "\n"
         "      " +
         Offer("8", "      a=rtpmap:8 PCMA/8000\n") + "\n    ]]></send>\n";
}

// A re-INVITE that moves the caller's audio to [new_rtp_port].
std::string Reinvite() {
  return "  <send retrans=\"500\"><![CDATA[\n"
         "      INVITE [next_url] SIP/2.0\n"
         "      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
         "      From: <sip:[caller]@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
         "      [last_To:]\n"
         "      Call-ID: [call_id]\n"
         "      [routes]\n"
         "      CSeq: 2 INVITE\n"
         "      Contact: <sip:[caller]@[local_ip]:[local_port]>\n"
         "      Content-Type: application/sdp\n"
         "      Content-Length: [len]\n"
         "\n"
         "      v=0\n"
         "      o=- 1 2 IN IP4 127.0.0.1\n"
         "      s=-\n"
         "      c=IN IP4 127.0.0.1\n"
         "      t=0 0\n"
         "      m=audio [new_rtp_port] RTP/AVP 0 101\n"
         "      a=rtpmap:101 telephone-event/8000\n"
         "    ]]></send>\n"
         "  <recv response=\"200\"/>\n"
         "  <send><![CDATA[\n"
         "      ACK [next_url] SIP/2.0\n"
         "      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
         "      From: <sip:[caller]@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
         "      [last_To:]\n"
         "      Call-ID: [call_id]\n"
         "      [routes]\n"
         "      CSeq: 2 ACK\n"
         "      Content-Length: 0\n"
         "    ]]></send>\n";
}

TEST_F(SipLineTest, ACallWithoutSdpGetsAnOfferAndSendsWhereTheAckSays) {
  OpenLine();
  auto sipp =
      Call("late", Scenario(SendInvite("") + ExpectAnswer() + AckWithAnswer() + ExpectBye()));
  tapi::ProviderCallId call = AnswerNextCall();
  std::unique_ptr<wave::Device> output = OpenDevice(call);
  TestSource source(800);
  output->Start(&source);
  ASSERT_TRUE(rtp_.WaitFor([](const auto& packets) { return packets.size() >= 5; }, 10s));
  output->Stop();
  ASSERT_EQ(line_->Drop(call), 0);
  ExpectSucceeded(*sipp);
  for (const peers::RtpPacket& packet : rtp_.Packets()) EXPECT_EQ(packet.payloadType, 8);
}

// A phone that calls over IPv4 but names a guessed IPv6 address in its SDP still hears the
// prompt: at the address its SIP came from, on the port its SDP names.
TEST_F(SipLineTest, AnOfferOfTheOtherAddressFamilyIsAnsweredWhereTheSipCameFrom) {
  OpenLine();
  const std::string offer =
      "v=0\n"
      "      o=- 1 1 IN IP6 fd00::2\n"
      "      s=-\n"
      "      c=IN IP6 fd00::2\n"
      "      t=0 0\n"
      "      m=audio [rtp_port] RTP/AVP 0 101\n"
      "      a=rtpmap:0 PCMU/8000\n"
      "      a=rtpmap:101 telephone-event/8000\n";
  auto sipp =
      Call("ipv6sdp", Scenario(SendInvite(offer) + ExpectAnswer() + SendAck() + ExpectBye()));
  tapi::ProviderCallId call = AnswerNextCall();
  std::unique_ptr<wave::Device> output = OpenDevice(call);
  TestSource source(8000);
  output->Start(&source);
  EXPECT_TRUE(rtp_.WaitFor([](const auto& packets) { return packets.size() >= 5; }, 5s));
  output->Stop();
  ASSERT_EQ(line_->Drop(call), 0);
  ExpectSucceeded(*sipp);
}

TEST_F(SipLineTest, AReinviteMovesTheAudio) {
  OpenLine();
  peers::RtpReceiver moved;
  auto sipp = Call("moved",
                   Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() + Pause(400) +
                            Reinvite() + ExpectBye()),
                   {{"new_rtp_port", std::to_string(moved.Port())}});
  tapi::ProviderCallId call = AnswerNextCall();
  std::unique_ptr<wave::Device> output = OpenDevice(call);
  TestSource source(8000 * 3);
  output->Start(&source);
  ASSERT_TRUE(moved.WaitFor([](const auto& packets) { return packets.size() >= 10; }, 10s));
  output->Stop();
  ASSERT_EQ(line_->Drop(call), 0);
  ExpectSucceeded(*sipp);
  std::vector<peers::RtpPacket> before = rtp_.Packets();
  std::vector<peers::RtpPacket> after = moved.Packets();
  ASSERT_FALSE(before.empty());
  // One stream: the sequence goes on at the new address.
  EXPECT_EQ(static_cast<std::uint16_t>(after.front().sequence - before.back().sequence), 1);
  EXPECT_EQ(after.front().ssrc, before.back().ssrc);
}

}  // namespace
}  // namespace sipline
