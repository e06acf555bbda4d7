// The caller's Contact, where the line's BYE goes, in the forms RFC 3261 allows.
#include "SipLineFixture.h"

namespace sipline {
namespace {

using peers::sipp::ExpectAnswer;
using peers::sipp::OfferAll;
using peers::sipp::Scenario;
using peers::sipp::SendAck;
using peers::sipp::SendInvite;

// The BYE, sent to the whole of the caller's Contact URI, and its answer.
std::string ExpectByeTo(const std::string& requestUri) {
  return "  <recv request=\"BYE\"><action>\n"
         "    <ereg regexp=\"^BYE " +
         requestUri +
         " SIP/2.0\" search_in=\"msg\" check_it=\"true\" assign_to=\"uri\"/>\n"
         "  </action></recv>\n"
         "  <send><![CDATA[\n"
         "      SIP/2.0 200 OK\n"
         "      [last_Via:]\n"
         "      [last_From:]\n"
         "      [last_To:]\n"
         "      [last_Call-ID:]\n"
         "      [last_CSeq:]\n"
         "      Subject: [$uri]\n"
         "      Content-Length: 0\n"
         "    ]]></send>\n";
}

TEST_F(SipLineTest, TheByeReachesACallerWhoseContactUserHoldsCommas) {
  OpenLine();
  struct Case {
    std::string caller;  // the user part of From and Contact
    std::string contact;
    std::string uriParameters;
  };
  const Case cases[] = {
      {"5,5,5", "<sip:[caller]@[local_ip]:[local_port]>", ""},
      {"5,5,5", "\"Doe, Jane\" <sip:[caller]@[local_ip]:[local_port]>;expires=60", ""},
      {"0301,2", "<sip:[caller]@[local_ip]:[local_port];transport=udp>", ";transport=udp"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contact);
    std::string invite = SendInvite(OfferAll());
    const std::string plain =
        "Contact: <sip:[caller]@[local_ip]:[local_port];transport=[transport]>";
    invite.replace(invite.find(plain), plain.size(), "Contact: " + c.contact);
    auto sipp =
        Call("commas" + std::to_string(n),
             Scenario(invite + ExpectAnswer() + SendAck() +
                      ExpectByeTo("sip:" + c.caller + "@127\\.0\\.0\\.1:[0-9]+" + c.uriParameters)),
             {{"caller", c.caller}});
    tapi::ProviderCallId call = events_.WaitForOffer(n++);
    ASSERT_NE(call, 0u) << sipp->Diagnostics();
    ASSERT_EQ(line_->Answer(call), 0);
    ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_CONNECTED)) << sipp->Diagnostics();
    EXPECT_EQ(line_->CallerID(call), c.caller);
    ASSERT_EQ(line_->Drop(call), 0);
    // Sent where the Contact was cut, the BYE would never come.
    EXPECT_EQ(sipp->Wait(10s), 0) << sipp->Diagnostics();
    line_->Release(call);
  }
}

}  // namespace
}  // namespace sipline
