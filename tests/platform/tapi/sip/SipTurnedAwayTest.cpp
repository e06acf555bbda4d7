// Callers the line turns away or hangs up on: the operator reads who and why on standard
// error, once for each.
#include "SipLineFixture.h"
#include "StderrTap.h"

namespace sipline {
namespace {

using peers::sipp::ExpectAnswer;
using peers::sipp::ExpectBye;
using peers::sipp::Offer;
using peers::sipp::OfferAll;
using peers::sipp::Scenario;
using peers::sipp::SendAck;
using peers::sipp::SendAckForFailure;
using peers::sipp::SendInvite;

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(SipLineTest, EachCallerTurnedAwayLeavesOneLineOnStandardError) {
  OpenLine({{"allow", "127.0.0.1"}, {"rtp_timeout", "1"}});
  peers::StderrTap said(folder_.File("stderr.txt"));
  auto refused = [](const std::string& offer, int status, const std::string& check = "") {
    std::string answer = ExpectAnswer(status);
    if (!check.empty()) answer.replace(answer.rfind("/>"), 2, ">" + check + "</recv>");
    return Scenario(SendInvite(offer) + answer + SendAckForFailure());
  };
  const std::string warning =
      "<action><ereg regexp=\"^ ?305 [^ ]+ \\\"Incompatible media format: this line takes "
      "PCMU/8000 and PCMA/8000\\\"$\" search_in=\"hdr\" header=\"Warning:\" check_it=\"true\""
      " assign_to=\"warning\"/><log message=\"[$warning]\"/></action>";

  auto stranger =
      CallAt(sipPort_, "stranger", refused(OfferAll(), 403), {{"caller", "999"}}, "127.0.0.2");
  ExpectSucceeded(*stranger);
  auto g729 = Call("g729", refused(Offer("18", "      a=rtpmap:18 G729/8000\n"), 488, warning),
                   {{"caller", "888"}});
  ExpectSucceeded(*g729);
  auto silent =
      Call("silent", Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() + ExpectBye()));
  tapi::ProviderCallId call = AnswerNextCall();
  auto busy = Call("busy", refused(OfferAll(), 486), {{"caller", "777"}});
  ExpectSucceeded(*busy);
  ExpectSucceeded(*silent);
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
  EXPECT_EQ(events_.Count(LineEvent::kOffered), 1u);

  std::string text = said.Text();
  EXPECT_EQ(Occurrences(text, "sip: turned away "), 3u) << text;
  EXPECT_EQ(Occurrences(text, "sip: hung up on "), 1u) << text;
  for (const std::string& line : {
           "sip: turned away caller 999 from 127.0.0.2:" + std::to_string(stranger->SipPort()) +
               ": not allowed to call this line (403)",
           "sip: turned away caller 888 from 127.0.0.1:" + std::to_string(g729->SipPort()) +
               ": no codec in common, this line takes PCMU and PCMA (488)",
           "sip: turned away caller 777 from 127.0.0.1:" + std::to_string(busy->SipPort()) +
               ": the line is busy with another call (486)",
           "sip: hung up on caller 555 from 127.0.0.1:" + std::to_string(silent->SipPort()) +
               ": no audio from the caller for 1 s",
       }) {
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\nin:\n" << text;
  }
}

}  // namespace
}  // namespace sipline
