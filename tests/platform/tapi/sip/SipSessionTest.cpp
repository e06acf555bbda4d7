// A call's session after the answer: new offers it cannot take, a hold and its retrieve,
// and comfort noise for a caller that takes it.
#include <regex>

#include "SipLineFixture.h"
#include "StderrTap.h"

namespace sipline {
namespace {

using peers::sipp::ExpectAnswer;
using peers::sipp::ExpectOk;
using peers::sipp::Offer;
using peers::sipp::OfferAll;
using peers::sipp::Pause;
using peers::sipp::PlayPcap;
using peers::sipp::Scenario;
using peers::sipp::SendAck;
using peers::sipp::SendAckForFailedReinvite;
using peers::sipp::SendBye;
using peers::sipp::SendInvite;
using peers::sipp::SendReinvite;

// The final answer to an INVITE, its body matching `bodyPattern` when one is given.
std::string Expect(int status, const std::string& bodyPattern = "") {
  std::string steps =
      "  <recv response=\"100\" optional=\"true\"/>\n"
      "  <recv response=\"180\" optional=\"true\"/>\n"
      "  <recv response=\"" +
      std::to_string(status) + (status == 200 ? "\" rrs=\"true\"" : "\"");
  if (bodyPattern.empty()) return steps + "/>\n";
  return steps +
         "><action>\n"
         "    <ereg regexp=\"" +
         bodyPattern +
         "\" search_in=\"body\" check_it=\"true\" assign_to=\"seen\"/>\n"
         "    <log message=\"[$seen]\"/>\n"  // SIPp refuses a variable it never reads
         "  </action></recv>\n";
}

std::string Vote(char key, int byeCseq) {
  return Pause(300) + PlayPcap(kDtmfPcaps + "dtmf_2833_" + key + ".pcap") + Pause(800) +
         SendBye(byeCseq) + ExpectOk();
}

TEST_F(SipLineTest, ANewOfferTheLineCannotTakeLeavesTheCallAsItWas) {
  OpenLine();
  peers::StderrTap said(folder_.File("stderr.txt"));
  std::string g729 = Offer("18", "      a=rtpmap:18 G729/8000\n");
  std::string noAudio = OfferAll();
  noAudio.replace(noAudio.find("[rtp_port]"), 10, "0");
  auto sipp = Call("reoffers", Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() +
                                        Pause(300) + SendReinvite(g729, 2) + Expect(488) +
                                        SendAckForFailedReinvite(2) + SendReinvite(noAudio, 3) +
                                        Expect(488) + SendAckForFailedReinvite(3) + Vote('1', 4)));
  tapi::ProviderCallId call = AnswerNextCall();
  std::unique_ptr<wave::Device> output = OpenDevice(call);
  TestSource source(8000 * 3);
  output->Start(&source);
  ExpectSucceeded(*sipp);
  output->Stop();
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
  EXPECT_EQ(events_.Keys(call), "1");
  // The prompt went on to the same place, on the same clock.
  std::vector<peers::RtpPacket> packets = Playback(rtp_.Packets(), 1000);
  EXPECT_GT(packets.size(), 60u);
  ExpectOneSteadyStream(packets);
  std::string text = said.Text();
  const std::string line = "sip: refused a new offer of caller 555 from 127.0.0.1:";
  std::size_t lines = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << text;
}

TEST_F(SipLineTest, AHeldCallerGetsNothingAndTheRetrieveGoesOnWhereThePlayerIs) {
  OpenLine();
  std::string hold = Offer("0 101",
                           "      a=rtpmap:101 telephone-event/8000\n"
                           "      a=sendonly\n");
  auto sipp = Call("hold", Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() +
                                    Pause(400) + SendReinvite(hold, 2) + Expect(200, "a=recvonly") +
                                    SendAck("", 2) + Pause(1000) + SendReinvite(OfferAll(), 3) +
                                    Expect(200, "a=sendrecv") + SendAck("", 3) + Vote('1', 4)));
  tapi::ProviderCallId call = AnswerNextCall();
  std::unique_ptr<wave::Device> output = OpenDevice(call);
  TestSource source(8000 * 4);
  output->Start(&source);
  ExpectSucceeded(*sipp);
  output->Stop();
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
  EXPECT_EQ(events_.Keys(call), "1");

  std::vector<peers::RtpPacket> packets = Playback(rtp_.Packets(), 1000);
  ASSERT_GT(packets.size(), 20u);
  std::size_t resumed = 1;
  for (std::size_t i = 1; i < packets.size(); ++i) {
    if (packets[i].arrived - packets[i - 1].arrived >
        packets[resumed].arrived - packets[resumed - 1].arrived) {
      resumed = i;
    }
  }
  // Nothing for the hold's second, then the prompt from where the player had got to.
  const peers::RtpPacket& before = packets[resumed - 1];
  const peers::RtpPacket& after = packets[resumed];
  auto held = std::chrono::duration_cast<std::chrono::milliseconds>(after.arrived - before.arrived);
  EXPECT_GT(held, 900ms);
  EXPECT_EQ(static_cast<std::uint16_t>(after.sequence - before.sequence), 1);
  EXPECT_TRUE(after.marker);
  EXPECT_NEAR((after.timestamp - before.timestamp) / 8.0, static_cast<double>(held.count()), 100.0);
  std::size_t at = after.timestamp - packets[0].timestamp;
  ASSERT_LT(at + 160, source.Samples().size());
  for (std::size_t f = 0; f < 160; ++f) {
    ASSERT_NEAR(peers::DecodeMuLaw(after.payload[f]), source.Samples()[at + f], 8000 / 16) << f;
  }
}

TEST_F(SipLineTest, AHoldThatSendsNothingIsNoCallerGoneSilent) {
  OpenLine({{"rtp_timeout", "2"}});
  std::string inactive = Offer("0 101",
                               "      a=rtpmap:101 telephone-event/8000\n"
                               "      a=inactive\n");
  // Key presses are the only packets the caller sends: before the hold and after it.
  auto sipp = Call("inactive", Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() +
                                        PlayPcap(kDtmfPcaps + "dtmf_2833_1.pcap") +
                                        SendReinvite(inactive, 2) + Expect(200, "a=inactive") +
                                        SendAck("", 2) + Pause(3500) + SendReinvite(OfferAll(), 3) +
                                        Expect(200) + SendAck("", 3) + Vote('2', 4)));
  tapi::ProviderCallId call = AnswerNextCall();
  ExpectSucceeded(*sipp);
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
  EXPECT_EQ(events_.Keys(call), "12");
  EXPECT_EQ(events_.States(call),
            (std::vector<DWORD>{LINECALLSTATE_CONNECTED, LINECALLSTATE_DISCONNECTED,
                                LINECALLSTATE_IDLE}));
}

TEST_F(SipLineTest, ACallerThatTakesComfortNoiseGetsItWhileNothingPlays) {
  OpenLine();
  struct Case {
    std::string offer;
    std::uint8_t noiseType;
  };
  const Case cases[] = {
      {Offer("0 13 101", "      a=rtpmap:13 CN/8000\n      a=rtpmap:101 telephone-event/8000\n"),
       13},
      {Offer("0 98 101", "      a=rtpmap:98 CN/8000\n      a=rtpmap:101 telephone-event/8000\n"),
       98},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.noiseType));
    peers::RtpReceiver rtp;
    std::string formats = "RTP/AVP 0 " + std::to_string(c.noiseType) + " 101";
    auto sipp = CallAt(sipPort_, "noise" + std::to_string(n),
                       Scenario(SendInvite(c.offer) + Expect(200, formats) + SendAck() +
                                Pause(1500) + SendBye() + ExpectOk()),
                       {{"rtp_port", std::to_string(rtp.Port())}});
    tapi::ProviderCallId call = AnswerNextCall(n++);
    std::this_thread::sleep_for(200ms);
    std::unique_ptr<wave::Device> output = OpenDevice(call);
    TestSource source(800);
    output->Start(&source);
    ExpectSucceeded(*sipp);
    output->Stop();
    line_->Release(call);

    std::vector<peers::RtpPacket> packets = rtp.Packets();
    ExpectOneSteadyStream(packets);
    std::string shape;
    for (const peers::RtpPacket& packet : packets) {
      if (packet.payloadType == c.noiseType) {
        EXPECT_EQ(packet.payload, std::vector<std::uint8_t>{127});
        EXPECT_FALSE(packet.marker);
        shape += '.';
      } else {
        EXPECT_EQ(packet.payloadType, 0);
        shape += packet.marker ? 'M' : 'a';
      }
    }
    EXPECT_TRUE(std::regex_match(shape, std::regex("\\.{5,}Ma{4}\\.{5,}"))) << shape;
  }
}

}  // namespace
}  // namespace sipline
