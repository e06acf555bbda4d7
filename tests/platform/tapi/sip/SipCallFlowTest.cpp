// The states of SIP calls as the line reports them: ringing, answer, hang-ups from either
// side, cancel, busy, a caller gone silent, and the line closing under a call.
#include "SipLineFixture.h"
#include "StderrTap.h"
#include "support/ReadmeQuotes.h"

namespace sipline {
namespace {

using peers::sipp::ExpectAnswer;
using peers::sipp::ExpectBye;
using peers::sipp::ExpectOk;
using peers::sipp::OfferAll;
using peers::sipp::Pause;
using peers::sipp::Scenario;
using peers::sipp::SendAck;
using peers::sipp::SendAckForFailure;
using peers::sipp::SendBye;
using peers::sipp::SendCancel;
using peers::sipp::SendInvite;

std::string Refused(int status) {
  return Scenario(SendInvite(OfferAll()) + ExpectAnswer(status) + SendAckForFailure());
}

// OPTIONS out of a dialog, answered `status`: a front's question whether the line is free.
std::string AskedOptions(int status) {
  return Scenario(
      "  <send retrans=\"500\"><![CDATA[\n"
      "      OPTIONS sip:poll@[remote_ip]:[remote_port] SIP/2.0\n"
      "      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
      "      From: <sip:front@[local_ip]:[local_port]>;tag=[call_number]\n"
      "      To: <sip:poll@[remote_ip]:[remote_port]>\n"
      "      Call-ID: [call_id]\n"
      "      CSeq: 1 OPTIONS\n"
      "      Max-Forwards: 70\n"
      "      Content-Length: 0\n"
      "    ]]></send>\n"
      "  <recv response=\"" +
      std::to_string(status) + "\"/>\n");
}

TEST_F(SipLineTest, RingsUntilCancelledIsBusyMeanwhileAndThenTakesTheNextCall) {
  OpenLine();
  auto first = Call("cancelled", Scenario(SendInvite(OfferAll()) +
                                          "  <recv response=\"100\" optional=\"true\"/>\n"
                                          "  <recv response=\"180\"/>\n" +
                                          Pause(5600) + SendCancel() + ExpectOk("") +
                                          "  <recv response=\"487\"/>\n" + SendAckForFailure()));
  tapi::ProviderCallId call = events_.WaitForOffer();
  ASSERT_NE(call, 0u);
  auto busy = Call("busy", Refused(486), {{"caller", "777"}});
  ExpectSucceeded(*busy);
  // OPTIONS is answered as an INVITE would be: busy in a call, free after it.
  auto asked = Call("asked", AskedOptions(486));
  ExpectSucceeded(*asked);
  ExpectSucceeded(*first);
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
  EXPECT_EQ(events_.States(call),
            (std::vector<DWORD>{LINECALLSTATE_DISCONNECTED, LINECALLSTATE_IDLE}));
  EXPECT_GE(events_.Count(LineEvent::kRinging), 2u);       // one at once, one 5 s later
  EXPECT_EQ(events_.Count(LineEvent::kOffered), 1u);       // the busy caller never rang
  EXPECT_EQ(line_->Answer(call), LINEERR_INVALCALLSTATE);  // an answer after the cancel
  line_->Release(call);
  auto free = Call("free", AskedOptions(200));
  ExpectSucceeded(*free);

  auto next = Call("next", Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() +
                                    Pause(300) + SendBye() + ExpectOk()));
  tapi::ProviderCallId second = AnswerNextCall(1);
  ExpectSucceeded(*next);
  ASSERT_TRUE(events_.WaitForState(second, LINECALLSTATE_IDLE));
  EXPECT_EQ(events_.States(second),
            (std::vector<DWORD>{LINECALLSTATE_CONNECTED, LINECALLSTATE_DISCONNECTED,
                                LINECALLSTATE_IDLE}));
}

TEST_F(SipLineTest, DropBeforeTheAnswerDeclinesTheCall) {
  OpenLine();
  auto sipp = Call("declined", Refused(486));
  tapi::ProviderCallId call = events_.WaitForOffer();
  ASSERT_EQ(line_->Drop(call), 0);
  ExpectSucceeded(*sipp);
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
  EXPECT_EQ(events_.States(call), std::vector<DWORD>{LINECALLSTATE_IDLE});
  EXPECT_EQ(line_->Drop(call), LINEERR_INVALCALLSTATE);
}

TEST_F(SipLineTest, ACallerThatSendsNoAudioIsHungUpAfterTheRtpTimeout) {
  peers::StderrTap said(folder_.File("stderr.txt"));
  OpenLine({{"rtp_timeout", "1"}});
  auto sipp =
      Call("silent", Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() + ExpectBye()));
  tapi::ProviderCallId call = AnswerNextCall();
  ExpectSucceeded(*sipp);
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
  EXPECT_EQ(events_.States(call),
            (std::vector<DWORD>{LINECALLSTATE_CONNECTED, LINECALLSTATE_DISCONNECTED,
                                LINECALLSTATE_IDLE}));
  // The operator looks for the line the README quotes.
  ASSERT_TRUE(said.WaitFor("no audio from the caller")) << said.Text();
  std::string text = said.Text();
  size_t start = text.rfind('\n', text.find("no audio from the caller"));
  std::string line = text.substr(start == std::string::npos ? 0 : start + 1);
  line = line.substr(0, line.find('\n'));
  const std::vector<std::string> quotes = ReadmeQuotes("no audio from the caller");
  EXPECT_FALSE(quotes.empty());
  for (const std::string& quote : quotes) EXPECT_TRUE(MatchesQuote(quote, line)) << quote;
}

TEST_F(SipLineTest, DeviceOfAnEndedCallKeepsTimeUntilReleased) {
  OpenLine();
  auto sipp = Call("ended", Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() +
                                     SendBye() + ExpectOk()));
  tapi::ProviderCallId call = AnswerNextCall();
  ExpectSucceeded(*sipp);
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
  // The player may open the device after the hang-up; its blocks must still be taken.
  std::unique_ptr<wave::Device> output = OpenDevice(call);
  ASSERT_TRUE(output);
  TestSource source(8 * 300);
  output->Start(&source);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!source.Drained() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(source.Drained());
  output->Stop();
  // Silence while the call was up, and nothing of the audio played after it.
  for (const peers::RtpPacket& packet : rtp_.Packets()) EXPECT_TRUE(IsSilence(packet));
  UINT id = *line_->WaveOutDevice(call);
  line_->Release(call);
  EXPECT_FALSE(line_->WaveOutDevice(call));
  EXPECT_FALSE(wave::CreateWaveOutDevice(id));
}

TEST_F(SipLineTest, ClosingTheLineHangsUpAndItOpensAgain) {
  OpenLine();
  auto sipp =
      Call("closed", Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() + ExpectBye()));
  tapi::ProviderCallId call = AnswerNextCall();
  UINT id = *line_->WaveOutDevice(call);
  line_->Close();
  ExpectSucceeded(*sipp);
  EXPECT_FALSE(wave::CreateWaveOutDevice(id));
  line_->Release(call);
  EXPECT_EQ(line_->CallerID(call), "");

  ASSERT_EQ(line_->Open(&events_), 0);
  auto again =
      Call("again", Scenario(SendInvite(OfferAll()) + ExpectAnswer(486) + SendAckForFailure()));
  tapi::ProviderCallId next = events_.WaitForOffer(1);
  ASSERT_NE(next, 0u);
  EXPECT_NE(next, call);
  ASSERT_EQ(line_->Drop(next), 0);
  ExpectSucceeded(*again);
}

TEST_F(SipLineTest, OpenFailsWhenTheAddressIsTaken) {
  OpenLine();
  auto second = MakeSipLine({"twin", {{"listen", "127.0.0.1:" + std::to_string(sipPort_)}}},
                            folder_.File("lines.ini"));
  ASSERT_TRUE(second);
  LineEventLog events;
  testing::internal::CaptureStderr();
  EXPECT_EQ(second->Open(&events), LINEERR_NODEVICE);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("cannot listen on 127.0.0.1:" + std::to_string(sipPort_)), std::string::npos)
      << said;
}

}  // namespace
}  // namespace sipline
