// A SIP line that registers with kamailio (digest authentication) and takes the calls the
// registrar routes to it.
#include "Kamailio.h"
#include "SipLineFixture.h"
#include "StderrTap.h"

namespace sipline {
namespace {

using peers::sipp::ExpectAnswer;
using peers::sipp::ExpectOk;
using peers::sipp::OfferAll;
using peers::sipp::Pause;
using peers::sipp::Scenario;
using peers::sipp::SendAck;
using peers::sipp::SendAckForFailure;
using peers::sipp::SendBye;
using peers::sipp::SendInvite;

class SipRegistrationTest : public SipLineTest {
 protected:
  void SetUp() override {
    if (!peers::Kamailio::Installed()) GTEST_SKIP() << "kamailio is not installed";
    registrar_ = std::make_unique<peers::Kamailio>(folder_, "s3cret", "+4930999");
    ASSERT_TRUE(registrar_->Ready()) << registrar_->Diagnostics();
  }
  void OpenRegisteringLine(const std::string& password) {
    OpenLine({{"registrar", "127.0.0.1:" + std::to_string(registrar_->Port())},
              {"user", "poll"},
              {"password", password},
              {"expires", "60"}});
  }
  std::unique_ptr<peers::Kamailio> registrar_;
};

TEST_F(SipRegistrationTest, TakesCallsThroughTheRegistrarAndOnlyFromIt) {
  peers::StderrTap said(folder_.File("stderr.txt"));
  OpenRegisteringLine("s3cret");
  ASSERT_TRUE(said.WaitFor("sip: registered as poll@127.0.0.1")) << said.Text();
  EXPECT_EQ(line_->Capabilities().providerInfo, "SIP, registered as poll@127.0.0.1");

  auto routed = CallAt(registrar_->Port(), "routed",
                       Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() + Pause(300) +
                                SendBye() + ExpectOk()));
  tapi::ProviderCallId call = AnswerNextCall();
  // The registrar's word for the number counts, not the caller's From.
  EXPECT_EQ(line_->CallerID(call), "+4930999");
  ExpectSucceeded(*routed);
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));

  // Past the registrar, from another address straight to the line: refused, without a ring.
  auto direct = CallAt(sipPort_, "direct",
                       Scenario(SendInvite(OfferAll()) + ExpectAnswer(403) + SendAckForFailure()),
                       {}, "127.0.0.2");
  ExpectSucceeded(*direct);
  EXPECT_EQ(events_.Count(LineEvent::kOffered), 1u);

  // Closing the line unregisters it: the registrar no longer knows where poll is.
  line_->Close();
  auto gone = CallAt(registrar_->Port(), "gone",
                     Scenario(SendInvite(OfferAll()) + ExpectAnswer(404) + SendAckForFailure()));
  ExpectSucceeded(*gone);
  EXPECT_EQ(said.Text().find("s3cret"), std::string::npos);
}

// Registered over TCP, the line takes the registrar's calls over the connection it opened.
TEST(SipRegistrationOverTcp, TakesTheRegistrarsCallsOverItsConnection) {
  if (!peers::Kamailio::Installed()) GTEST_SKIP() << "kamailio is not installed";
  peers::TempFolder folder;
  peers::Kamailio registrar(folder, "s3cret", "+4930999", true);
  ASSERT_TRUE(registrar.Ready()) << registrar.Diagnostics();
  peers::StderrTap said(folder.File("stderr.txt"));
  LineEventLog events;
  // UDP alone in transport: TCP comes with the registrar.
  auto line = MakeSipLine(
      {"test",
       {{"type", "sip"},
        {"listen", "127.0.0.1:" + std::to_string(peers::FreeUdpPort())},
        {"registrar", "sip:127.0.0.1:" + std::to_string(registrar.Port()) + ";transport=tcp"},
        {"user", "poll"},
        {"password", "s3cret"},
        {"expires", "60"}}},
      folder.File("lines.ini"));
  ASSERT_TRUE(line);
  ASSERT_EQ(line->Open(&events), 0);
  ASSERT_TRUE(said.WaitFor("sip: registered as poll@127.0.0.1")) << said.Text();

  peers::RtpReceiver rtp;
  peers::Sipp routed(folder, "routed",
                     Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() + Pause(300) +
                              SendBye() + ExpectOk()),
                     registrar.Port(), {{"rtp_port", std::to_string(rtp.Port())}});
  tapi::ProviderCallId call = events.WaitForOffer();
  ASSERT_NE(call, 0u) << routed.Diagnostics() << registrar.Diagnostics();
  ASSERT_EQ(line->Answer(call), 0);
  EXPECT_EQ(routed.Wait(), 0) << routed.Diagnostics();
  EXPECT_TRUE(events.WaitForState(call, LINECALLSTATE_IDLE));
  line->Close();
}

TEST_F(SipRegistrationTest, AWrongPasswordIsReportedAndTheLineStillTakesAllowedCalls) {
  peers::StderrTap said(folder_.File("stderr.txt"));
  OpenLine({{"registrar", "127.0.0.1:" + std::to_string(registrar_->Port())},
            {"user", "poll"},
            {"password", "wrong-one"},
            {"allow", "127.0.0.1"}});
  ASSERT_TRUE(said.WaitFor("sip: registration as poll@127.0.0.1 failed: 401")) << said.Text();
  EXPECT_EQ(said.Text().find("wrong-one"), std::string::npos);
  auto direct =
      Call("direct", Scenario(SendInvite(OfferAll()) + ExpectAnswer(486) + SendAckForFailure()));
  tapi::ProviderCallId call = events_.WaitForOffer();
  ASSERT_NE(call, 0u);
  ASSERT_EQ(line_->Drop(call), 0);
  ExpectSucceeded(*direct);
}

}  // namespace
}  // namespace sipline
