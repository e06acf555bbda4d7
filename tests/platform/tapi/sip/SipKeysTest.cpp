// Keys as a caller's RTP brings them to a SIP line, packet by packet: telephone events in the
// worst orders the network can deliver, and senders on other ports of the caller's address.
#include "PcapWriter.h"
#include "SipLineFixture.h"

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
using peers::sipp::SendBye;
using peers::sipp::SendInvite;

constexpr std::uint8_t kEventType = 101;  // as OfferAll names telephone-event

class SipKeysTest : public SipLineTest {
 protected:
  // A connected call whose caller waits for the line's BYE, and the port the line sends its
  // RTP from (where the caller's RTP goes).
  void Connect() {
    OpenLine();
    sipp_ =
        Call("keys", Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() + ExpectBye()));
    call_ = AnswerNextCall();
    output_ = OpenDevice(call_);
    ASSERT_TRUE(output_);
    output_->Start(&source_);
    ASSERT_TRUE(rtp_.WaitFor([](const auto& packets) { return !packets.empty(); }, 10s));
    linePort_ = rtp_.Packets().front().sourcePort;
  }
  void Send(const peers::RtpReceiver& from, std::uint32_t timestamp, bool marker, int event,
            bool end) {
    from.SendTo(linePort_, peers::RtpBytes(kEventType, marker, sequence_++, timestamp,
                                           peers::TelephoneEvent(event, end)));
  }
  // One whole press: its start, a continuation and three ends.
  void Press(const peers::RtpReceiver& from, std::uint32_t timestamp, int event) {
    Send(from, timestamp, true, event, false);
    Send(from, timestamp, false, event, false);
    for (int i = 0; i < 3; ++i) Send(from, timestamp, false, event, true);
  }
  // The keys of the call once `count` have come and a late extra one would have come too.
  std::string KeysAfter(std::size_t count) {
    EXPECT_TRUE(events_.WaitForKeys(call_, count, 10s)) << events_.Keys(call_);
    std::this_thread::sleep_for(300ms);
    return events_.Keys(call_);
  }
  void TearDown() override {
    if (output_) output_->Stop();
    if (call_ != 0) {
      EXPECT_EQ(line_->Drop(call_), 0);
      ExpectSucceeded(*sipp_);
      output_.reset();
      line_->Release(call_);
    }
    SipLineTest::TearDown();
  }

  std::unique_ptr<peers::Sipp> sipp_;
  tapi::ProviderCallId call_ = 0;
  TestSource source_{8000 * 60};
  std::unique_ptr<wave::Device> output_;
  std::uint16_t linePort_ = 0;
  std::uint16_t sequence_ = 1;
};

TEST_F(SipKeysTest, AnEventCountsOnceInAnyOrderOfItsPackets) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The end overtakes the start.
  Send(rtp_, 1000, false, 1, true);
  Send(rtp_, 1000, true, 1, false);
  Send(rtp_, 1000, false, 1, true);
  // A late copy of the start after the ends, and another after the next press began.
  Send(rtp_, 2000, true, 2, false);
  Send(rtp_, 2000, false, 2, true);
  Send(rtp_, 2000, false, 2, true);
  Send(rtp_, 2000, true, 2, false);
  Press(rtp_, 3000, 3);
  Send(rtp_, 2000, true, 2, false);
  ASSERT_EQ(KeysAfter(3), "123");
  // Ten thousand packets of one event with every mix of marker and end bits.
  for (int i = 0; i < 10000; ++i) Send(rtp_, 4000, (i * 7) % 3 == 0, 4, (i * 5) % 4 < 2);
  std::this_thread::sleep_for(300ms);  // what the socket could take has been read
  // Its end packets lost: still one press, and the next one counts.
  Send(rtp_, 5000, true, 5, false);
  Send(rtp_, 5000, false, 5, false);
  Press(rtp_, 6000, 5);
  EXPECT_EQ(KeysAfter(6), "123455");
}

// A media relay that re-anchors the stream renumbers it mid-press (SSRC, sequence and
// timestamp) on the same address and port; a press too long for the duration field comes in
// segments (RFC 4733 2.5.1.3). All of it as fast as the socket takes it.
TEST_F(SipKeysTest, APressRenumberedMidwayOrSentInSegmentsIsOneKey) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  auto send = [this](std::uint32_t ssrc, std::uint32_t timestamp, int event, bool end,
                     std::uint16_t duration) {
    rtp_.SendTo(linePort_, peers::RtpBytes(kEventType, false, sequence_++, timestamp,
                                           peers::TelephoneEvent(event, end, duration), ssrc));
  };
  send(0xA, 1000, 1, false, 160);
  send(0xA, 1000, 1, false, 480);
  sequence_ = 40000;
  send(0xB, 700000, 1, false, 640);
  for (int i = 0; i < 3; ++i) send(0xB, 700000, 1, true, 960);
  // The same key pressed again under the new numbering.
  send(0xB, 702000, 1, false, 160);
  send(0xB, 702000, 1, true, 800);
  std::uint32_t start = 710000;
  for (int segment = 0; segment < 3; ++segment) {
    std::uint32_t timestamp = start + static_cast<std::uint32_t>(segment) * 0xFFFF;
    send(0xB, timestamp, 2, false, 160);
    if (segment < 2) {
      send(0xB, timestamp, 2, false, 32000);
      send(0xB, timestamp, 2, false, 0xFFFF);
    }
  }
  for (int i = 0; i < 3; ++i) send(0xB, start + 2 * 0xFFFF, 2, true, 800);
  Press(rtp_, start + 3 * 0xFFFF, 3);
  EXPECT_EQ(KeysAfter(4), "1123");
}

TEST_F(SipKeysTest, AnotherPortOfTheCallersAddressCannotVote) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  peers::RtpReceiver neighbour;  // another program on the caller's host
  Press(rtp_, 1000, 1);
  ASSERT_EQ(KeysAfter(1), "1");
  Press(neighbour, 2000, 2);
  Press(neighbour, 3000, 2);
  Press(rtp_, 4000, 3);
  EXPECT_EQ(KeysAfter(2), "13");
}

// Behind NAT the caller's RTP comes from another port than its SDP names: the first source
// heard is the caller's for the rest of the call.
TEST_F(SipKeysTest, ACallerBehindNatIsHeardFromItsFirstSourceAlone) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  peers::RtpReceiver mapped;     // the caller's port as the NAT maps it
  peers::RtpReceiver neighbour;  // someone else behind the same NAT
  Press(mapped, 1000, 1);
  ASSERT_EQ(KeysAfter(1), "1");
  Press(neighbour, 2000, 2);
  Press(mapped, 3000, 3);
  EXPECT_EQ(KeysAfter(2), "13");
}

// A program on the caller's host that sends before the caller's first packet must not take
// the call over: the port the SDP names is the caller's, and once heard it alone is.
TEST_F(SipKeysTest, ASenderThatComesFirstCannotKeepTheCallerOut) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  peers::RtpReceiver neighbour;
  neighbour.SendTo(linePort_,
                   peers::RtpBytes(0, true, 1, 160, std::vector<std::uint8_t>(160, 0xff)));
  std::this_thread::sleep_for(100ms);
  Press(rtp_, 1000, 1);
  ASSERT_EQ(KeysAfter(1), "1");
  Press(neighbour, 2000, 2);
  Press(rtp_, 3000, 3);
  EXPECT_EQ(KeysAfter(2), "13");
}

// A caller's RTP can go on arriving after its call ended, and the line may take the same
// RTP port for its next call: that late stream is no key of the next caller from the same
// host, who is still heard from the port its SDP names.
TEST_F(SipKeysTest, ALateStreamOfTheLastCallCannotVoteInTheNext) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  Press(rtp_, 1000, 1);
  ASSERT_EQ(KeysAfter(1), "1");
  output_->Stop();
  output_.reset();
  EXPECT_EQ(line_->Drop(call_), 0);
  ExpectSucceeded(*sipp_);
  line_->Release(call_);
  call_ = 0;

  peers::RtpReceiver next;  // the next caller, on another port of the same host
  sipp_ = Call("next", Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() + ExpectBye()),
               {{"rtp_port", std::to_string(next.Port())}});
  call_ = AnswerNextCall(1);
  output_ = OpenDevice(call_);
  ASSERT_TRUE(output_);
  output_->Start(&source_);
  ASSERT_TRUE(next.WaitFor([](const auto& packets) { return !packets.empty(); }, 10s));
  linePort_ = next.Packets().front().sourcePort;
  Press(rtp_, 2000, 2);  // the first caller's stream, late, before the next caller's own
  std::this_thread::sleep_for(100ms);
  Press(next, 3000, 3);
  EXPECT_EQ(KeysAfter(1), "3");
}

// A tone that drops out for less than the shortest pause between two presses (40 ms), as
// when a packet or two are lost, is still one press.
TEST_F(SipKeysTest, AnInBandToneThatDropsOutBrieflyIsOnePress) {
  OpenLine();
  struct Group {
    char key;
    int gapMs;  // between two stretches of its tone
  };
  const Group groups[] = {{'1', 10}, {'2', 20}, {'3', 30}, {'4', 40}, {'5', 60}};
  std::vector<std::int16_t> audio(8 * 200, 0);
  for (const Group& group : groups) {
    for (int stretch = 0; stretch < 2; ++stretch) {
      std::vector<std::int16_t> tone = peers::TouchTone(group.key, 70);
      audio.insert(audio.end(), tone.begin(), tone.end());
      audio.insert(audio.end(), static_cast<std::size_t>(8 * (stretch == 0 ? group.gapMs : 300)),
                   0);
    }
  }
  std::string pcap = folder_.File("dropouts.pcap");
  peers::WritePcap(pcap, peers::Packetize(peers::EncodeMuLaw(audio), 0));
  sipp_ = Call("dropouts", Scenario(SendInvite(Offer("0", "      a=rtpmap:0 PCMU/8000\n")) +
                                    ExpectAnswer() + SendAck() + Pause(300) + PlayPcap(pcap) +
                                    Pause(3500) + SendBye() + ExpectOk()));
  tapi::ProviderCallId call = events_.WaitForOffer();
  ASSERT_EQ(line_->Answer(call), 0);
  line_->MonitorDigits(call, true);
  ExpectSucceeded(*sipp_);
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
  EXPECT_EQ(events_.Keys(call), "1234455");
}

}  // namespace
}  // namespace sipline
