// Telephone polls end to end: the built `quorvane --console` answers SIPp callers on
// loopback, plays its prompts as RTP, takes their keys and writes the pool file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "FreePort.h"
#include "Kamailio.h"
#include "QuorvaneConsole.h"
#include "RtpReceiver.h"
#include "Sipp.h"
#include "support/FifoRescue.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using namespace peers::sipp;

const std::string kPcaps = "/usr/share/sip-tester/";
constexpr double kGreetingSeconds = 0.8;
constexpr double kGoodbyeSeconds = 0.5;

// What the line sends while no prompt plays (the caller takes no comfort noise).
bool IsSilence(const peers::RtpPacket& packet) {
  return std::all_of(packet.payload.begin(), packet.payload.end(),
                     [](std::uint8_t code) { return code == 0xFF; });
}

// One talkspurt: the packets from one with the marker bit to the next, without the silence
// between prompts.
std::vector<std::vector<peers::RtpPacket>> Talkspurts(
    const std::vector<peers::RtpPacket>& packets) {
  std::vector<std::vector<peers::RtpPacket>> spurts;
  for (const peers::RtpPacket& packet : packets) {
    if (IsSilence(packet)) continue;
    if (packet.marker || spurts.empty()) spurts.emplace_back();
    spurts.back().push_back(packet);
  }
  return spurts;
}

// How closely a talkspurt's audio follows a prompt (1 is the prompt itself).
double Likeness(const std::vector<peers::RtpPacket>& spurt,
                const std::vector<std::int16_t>& prompt) {
  double dot = 0, heard = 0, played = 0;
  std::size_t i = 0;
  for (const peers::RtpPacket& packet : spurt) {
    for (std::uint8_t code : packet.payload) {
      if (i >= prompt.size()) break;
      double a = peers::DecodeMuLaw(code), b = prompt[i++];
      dot += a * b;
      heard += a * a;
      played += b * b;
    }
  }
  return heard > 0 && played > 0 ? dot / std::sqrt(heard * played) : 0;
}

class SippPollTest : public ::testing::Test {
 protected:
  void StartQuorvane(const std::string& extraLineKeys = "", int options = 3) {
    PollSetup setup;
    setup.linesIni =
        "[poll]\ntype=sip\nlisten=127.0.0.1:" + std::to_string(sipPort_) + "\n" + extraLineKeys;
    setup.options = options;
    setup.greeting = greeting_;
    setup.goodbye = goodbye_;
    quorvane_ = std::make_unique<QuorvaneConsole>(folder_, setup);
    ASSERT_TRUE(quorvane_->WaitForLine("Starting monitoring thread.")) << quorvane_->Diagnostics();
  }
  void TearDown() override {
    if (quorvane_) {
      EXPECT_EQ(quorvane_->Stop(), 0) << quorvane_->Diagnostics();
    }
  }
  std::unique_ptr<peers::Sipp> Call(const std::string& name, const std::string& scenario,
                                    const std::string& caller = "555") {
    return CallAt(sipPort_, name, scenario, caller);
  }
  std::unique_ptr<peers::Sipp> CallAt(std::uint16_t port, const std::string& name,
                                      const std::string& scenario,
                                      const std::string& caller = "555") {
    return std::make_unique<peers::Sipp>(
        folder_, name, scenario, port,
        std::map<std::string, std::string>{{"caller", caller},
                                           {"rtp_port", std::to_string(rtp_.Port())}});
  }
  void ExpectSucceeded(peers::Sipp& sipp) {
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Diagnostics() << quorvane_->Diagnostics();
  }
  static std::string Answered(const std::string& afterAck) {
    return Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() + afterAck);
  }
  static int Ms(double seconds) { return static_cast<int>(seconds * 1000); }

  peers::TempFolder folder_;
  std::uint16_t sipPort_ = peers::FreeUdpPort();
  peers::RtpReceiver rtp_;
  std::vector<std::int16_t> greeting_ = Sweep(kGreetingSeconds, 300, 1200, 9000);
  std::vector<std::int16_t> goodbye_ = Sweep(kGoodbyeSeconds, 2500, 1500, 9000);
  std::unique_ptr<QuorvaneConsole> quorvane_;
};

TEST_F(SippPollTest, AVoteByTelephoneEventIsPooledThenGoodbyeAndHangUp) {
  StartQuorvane();
  auto sipp = Call("vote", Answered(Pause(Ms(kGreetingSeconds) + 700) +
                                    PlayPcap(kPcaps + "dtmf_2833_2.pcap") + ExpectBye()));
  ExpectSucceeded(*sipp);
  ASSERT_TRUE(quorvane_->WaitForLine("Call closed."));
  EXPECT_EQ(quorvane_->Pool(), "555,2\r\n");
  auto spurts = Talkspurts(rtp_.Packets());
  ASSERT_EQ(spurts.size(), 2u);
  EXPECT_GT(Likeness(spurts[0], greeting_), 0.95);
  EXPECT_GT(Likeness(spurts[1], goodbye_), 0.95);
  // Every frame of the greeting went out. The goodbye's last block comes back a playout lead
  // (50 ms) before its end, and the call may close on it.
  EXPECT_EQ(spurts[0].size(), greeting_.size() / 160);
  EXPECT_GE(spurts[1].size(), goodbye_.size() / 160 - 3);
  EXPECT_LE(spurts[1].size(), goodbye_.size() / 160);
}

TEST_F(SippPollTest, AKeyBeyondTheOptionsReplaysTheGreetingAndPoolsNothing) {
  StartQuorvane();
  auto sipp = Call("invalid", Answered(Pause(Ms(kGreetingSeconds) + 700) +
                                       PlayPcap(kPcaps + "dtmf_2833_9.pcap") + ExpectBye()));
  ExpectSucceeded(*sipp);
  ASSERT_TRUE(quorvane_->WaitForLine("Call closed."));
  EXPECT_EQ(quorvane_->Pool(), "");
  auto spurts = Talkspurts(rtp_.Packets());
  ASSERT_EQ(spurts.size(), 2u);
  for (const auto& spurt : spurts) EXPECT_GT(Likeness(spurt, greeting_), 0.95);
}

TEST_F(SippPollTest, SilenceEndsTheCallAfterTheGreetingAndTheTimeout) {
  StartQuorvane();
  auto sipp = Call("silence", Answered(ExpectBye()));
  ExpectSucceeded(*sipp);
  auto hungUp = std::chrono::steady_clock::now();
  ASSERT_TRUE(quorvane_->WaitForLine("Timeout... Closing call."));
  EXPECT_TRUE(quorvane_->WaitForLine("Call closed."));
  auto spurts = Talkspurts(rtp_.Packets());
  ASSERT_FALSE(spurts.empty());
  // The no-response count starts as the greeting's last block comes back, a lead before it ends.
  EXPECT_GE(hungUp - spurts.front().front().arrived,
            std::chrono::milliseconds(Ms(kGreetingSeconds)) + 2s - 100ms);
  EXPECT_EQ(quorvane_->Pool(), "");
}

TEST_F(SippPollTest, AVoteBySipInfoIsPooled) {
  StartQuorvane();
  auto sipp =
      Call("info", Answered(Pause(300) +
                            SendInfo("application/dtmf-relay", "Signal=1\n      Duration=200") +
                            ExpectOk() + ExpectBye()));
  ExpectSucceeded(*sipp);
  EXPECT_TRUE(quorvane_->WaitForLine("Call closed."));
  EXPECT_EQ(quorvane_->Pool(), "555,1\r\n");
}

// A carrier's SIP-I INVITE: the SDP beside the caller's ISUP IAM in a multipart body. XML
// takes no control characters, so the IAM stands in printable bytes.
TEST_F(SippPollTest, ACallWithIsupBesideItsSdpIsAnsweredAndItsVotePooled) {
  StartQuorvane();
  const std::string body =
      "--unique-boundary-1\n"
      "      Content-Type: application/sdp\n"
      "      \n      " +
      OfferAll() +
      "      --unique-boundary-1\n"
      "      Content-Type: application/isup;version=itu-t92+;base=itu-t92+\n"
      "      Content-Disposition: signal;handling=optional\n"
      "      Content-Transfer-Encoding: binary\n"
      "      \n"
      "      !`Q@#$%&*+\n"
      "      --unique-boundary-1--";
  auto sipp = Call("sipi", Scenario(SendInvite(body, "      MIME-Version: 1.0\n",
                                               "multipart/mixed;boundary=unique-boundary-1") +
                                    ExpectAnswer() + SendAck() + Pause(Ms(kGreetingSeconds) + 700) +
                                    PlayPcap(kPcaps + "dtmf_2833_2.pcap") + ExpectBye()));
  ExpectSucceeded(*sipp);
  ASSERT_TRUE(quorvane_->WaitForLine("Call closed."));
  EXPECT_EQ(quorvane_->Pool(), "555,2\r\n");
}

TEST_F(SippPollTest, HangUpDuringTheGreetingAndCancelLeaveTheLineReady) {
  StartQuorvane();
  auto hangUp = Call("hangup", Answered(Pause(200) + SendBye() + ExpectOk()), "111");
  ExpectSucceeded(*hangUp);
  ASSERT_TRUE(quorvane_->WaitForLine("Call disconnected."));
  auto cancel = Call("cancel",
                     Scenario(SendInvite(OfferAll()) + "  <recv response=\"100\"/>\n" +
                              SendCancel() + "  <recv response=\"180\" optional=\"true\"/>\n" +
                              ExpectOk() + "  <recv response=\"487\"/>\n" + SendAckForFailure()),
                     "222");
  ExpectSucceeded(*cancel);
  auto vote = Call("vote",
                   Answered(Pause(Ms(kGreetingSeconds) + 700) +
                            PlayPcap(kPcaps + "dtmf_2833_3.pcap") + ExpectBye()),
                   "333");
  ExpectSucceeded(*vote);
  EXPECT_EQ(quorvane_->Pool(), "333,3\r\n");
}

TEST_F(SippPollTest, ASecondCallerMeanwhileGetsBusyHere) {
  StartQuorvane();
  auto first = Call("first",
                    Answered(Pause(Ms(kGreetingSeconds) + 1200) +
                             PlayPcap(kPcaps + "dtmf_2833_1.pcap") + ExpectBye()),
                    "111");
  ASSERT_TRUE(quorvane_->WaitForLine("Call Connected."));
  auto second = Call(
      "second", Scenario(SendInvite(OfferAll()) + ExpectAnswer(486) + SendAckForFailure()), "222");
  ExpectSucceeded(*second);
  ExpectSucceeded(*first);
  EXPECT_EQ(quorvane_->Pool(), "111,1\r\n");
}

// A new offer in the call, answered and acknowledged.
std::string Reoffered(const std::string& sdp, int cseq) {
  return SendReinvite(sdp, cseq) + "  <recv response=\"100\" optional=\"true\"/>\n" +
         "  <recv response=\"200\"/>\n" + SendAck("", cseq);
}

TEST_F(SippPollTest, AHeldCallerHearsNothingAndTheVoteAfterTheRetrieveCounts) {
  StartQuorvane();
  const std::string hold = Offer("0 101",
                                 "      a=rtpmap:101 telephone-event/8000\n"
                                 "      a=sendonly\n");
  auto sipp = Call(
      "hold", Answered(Pause(300) + Reoffered(hold, 2) + Pause(1500) + Reoffered(OfferAll(), 3) +
                       Pause(300) + PlayPcap(kPcaps + "dtmf_2833_2.pcap") + ExpectBye()));
  ExpectSucceeded(*sipp);
  ASSERT_TRUE(quorvane_->WaitForLine("Call closed."));
  EXPECT_EQ(quorvane_->Pool(), "555,2\r\n");
  std::vector<peers::RtpPacket> packets = rtp_.Packets();
  ASSERT_GT(packets.size(), 2u);
  auto longest = 0ms;
  for (std::size_t i = 1; i < packets.size(); ++i) {
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    packets[i].arrived - packets[i - 1].arrived));
  }
  EXPECT_GT(longest, 1400ms);  // the hold
  EXPECT_GT(Likeness(Talkspurts(packets).back(), goodbye_), 0.95);
}

// A pool file that is a named pipe nobody reads must not hold the call (no goodbye, no
// hang-up, every later caller busy): the vote is lost with a line on standard error, the
// caller hears the goodbye and is hung up, and the next caller is answered.
TEST_F(SippPollTest, AVoteThePoolFileCannotTakeIsSaidAndTheNextCallerIsAnswered) {
  FifoRescue pool(folder_.File("pool.txt"), 20s);
  ASSERT_TRUE(pool.Made());
  StartQuorvane();
  for (const char* caller : {"111", "222"}) {
    SCOPED_TRACE(caller);
    auto vote = Call(caller,
                     Answered(Pause(Ms(kGreetingSeconds) + 700) +
                              PlayPcap(kPcaps + "dtmf_2833_1.pcap") + ExpectBye()),
                     caller);
    ExpectSucceeded(*vote);
    EXPECT_TRUE(quorvane_->WaitForError(std::string("pool: the vote \"") + caller +
                                        ",1\" was lost: " + folder_.File("pool.txt") +
                                        ": it is a named pipe, not a regular file\n"))
        << quorvane_->Diagnostics();
  }
  EXPECT_EQ(quorvane_->Stop(), 0) << quorvane_->Diagnostics();
  quorvane_.reset();
  EXPECT_FALSE(pool.Rescued());
}

TEST_F(SippPollTest, ACallerOutsideAllowIsRefusedAndNeverRings) {
  StartQuorvane("allow=10.0.0.0/8\n");
  auto sipp =
      Call("outsider", Scenario(SendInvite(OfferAll()) + ExpectAnswer(403) + SendAckForFailure()));
  ExpectSucceeded(*sipp);
  std::this_thread::sleep_for(300ms);
  for (const std::string& line : quorvane_->Log()) EXPECT_NE(line, "Ringing...");
}

TEST_F(SippPollTest, ARegisteredLineTakesAVoteRoutedByItsRegistrar) {
  if (!peers::Kamailio::Installed()) GTEST_SKIP() << "kamailio is not installed";
  peers::Kamailio registrar(folder_, "poll-secret", "+4930999");
  ASSERT_TRUE(registrar.Ready()) << registrar.Diagnostics();
  StartQuorvane("registrar=127.0.0.1:" + std::to_string(registrar.Port()) +
                "\nuser=poll\npassword=poll-secret\n");
  ASSERT_TRUE(quorvane_->WaitForError("sip: registered as poll@127.0.0.1"))
      << quorvane_->Diagnostics();
  auto sipp = CallAt(registrar.Port(), "routed",
                     Answered(Pause(Ms(kGreetingSeconds) + 700) +
                              PlayPcap(kPcaps + "dtmf_2833_2.pcap") + ExpectBye()));
  ExpectSucceeded(*sipp);
  // The caller ID is the one the registrar asserts.
  EXPECT_EQ(quorvane_->Pool(), "+4930999,2\r\n");
  EXPECT_EQ(quorvane_->Diagnostics().find("poll-secret"), std::string::npos);
}

}  // namespace
}  // namespace e2e
