// The caller ID a line records, from the INVITEs carriers, PBXs and phones send: the identity
// a trusted peer asserts, From otherwise or when the line is told so, and none for a caller
// who withholds it.
#include "RawCalls.h"
#include "SipLineFixture.h"
#include "StderrTap.h"

namespace sipline {
namespace {

const std::string kAnonymous = "\"Anonymous\" <sip:anonymous@anonymous.invalid>;tag=a";

struct Case {
  std::string from;
  std::string headers;    // further header lines, each ending in "\n"
  std::string trusted;    // what the line records when the caller is a peer `allow` names
  std::string untrusted;  // ... when anyone may call and no one is trusted
  std::string fromAlone;  // ... when `caller_id=from`
};

const Case kCases[] = {
    // A carrier that withholds nothing: the number in PAI, From anonymous.
    {kAnonymous, "P-Asserted-Identity: <sip:+4930111@carrier.example>\n", "+4930111", "", ""},
    {kAnonymous, "P-Asserted-Identity: \"Anna\" <tel:+4930111>\n", "+4930111", "", ""},
    {kAnonymous, "Remote-Party-ID: <sip:+4930222@carrier>;party=calling;screen=yes\n", "+4930222",
     "", ""},
    // A trunk's own number in From, the subscriber's asserted.
    {"<sip:+4989000@trunk>;tag=t", "P-Asserted-Identity: <sip:+4989777@trunk>\n", "+4989777",
     "+4989000", "+4989000"},
    {"<sip:+4989000@trunk>;tag=t",
     "Remote-Party-ID: <sip:110@pbx>;party=called\nRemote-Party-ID: <sip:+4989333@pbx>\n",
     "+4989333", "+4989000", "+4989000"},
    // The caller asks for privacy: none is recorded, whoever asserts the number.
    {kAnonymous, "P-Asserted-Identity: <sip:+4930111@carrier>\nPrivacy: id\n", "", "", ""},
    {"<sip:555@phone>;tag=p", "P-Asserted-Identity: <sip:555@pbx>\nPrivacy: id;critical\n", "", "",
     ""},
    {kAnonymous, "Remote-Party-ID: <sip:+4930222@carrier>;party=calling;privacy=full\n", "", "",
     ""},
    // Words for no number, in any case, as user or as display name.
    {"<sip:RESTRICTED@carrier>;tag=r", "", "", "", ""},
    {"<sip:Unavailable@carrier>;tag=r", "", "", "", ""},
    {"\"unknown\" <sip:0000@carrier>;tag=r", "", "", "", ""},
    {"Private <sip:+4930123@carrier>;tag=r", "", "", "", ""},
    {"<sip:555@phone>;tag=p", "P-Asserted-Identity: <sip:anonymous@pbx>\n", "", "555", "555"},
};

class SipCallerIdTest : public SipLineTest {
 protected:
  // Each case called in from 127.0.0.1; what the line records for each.
  std::vector<std::string> Record(const std::map<std::string, std::string>& keys) {
    OpenLine(keys);
    std::vector<std::string> recorded;
    for (const Case& c : kCases) {
      peers::SipSocket caller;
      std::string callId = "id" + std::to_string(calls_) + "@127.0.0.1";
      caller.Send(sipPort_, RawInvite(sipPort_, caller, callId, c.from, c.headers),
                  RawOffer(rtp_.Port()));
      tapi::ProviderCallId call = events_.WaitForOffer(calls_++);
      if (call == 0) {
        ADD_FAILURE() << "no call for " << c.from << c.headers;
        break;
      }
      recorded.push_back(line_->CallerID(call));
      TurnAway(caller, call);
    }
    line_->Close();
    return recorded;
  }
  // The line declines the offered call (486) and the caller acknowledges it.
  void TurnAway(peers::SipSocket& caller, tapi::ProviderCallId call) {
    EXPECT_EQ(line_->Drop(call), 0);
    std::optional<std::string> busy = caller.Await("SIP/2.0 486");
    ASSERT_TRUE(busy);
    caller.Send(sipPort_, RawAckFor(*busy, "sip:quorvane@127.0.0.1"));
    line_->Release(call);
  }
  static std::vector<std::string> Expected(std::string Case::*column) {
    std::vector<std::string> expected;
    for (const Case& c : kCases) expected.push_back(c.*column);
    return expected;
  }

  std::size_t calls_ = 0;
};

TEST_F(SipCallerIdTest, TheNetworksWordCountsFromATrustedPeerAlone) {
  EXPECT_EQ(Record({{"allow", "127.0.0.1"}}), Expected(&Case::trusted));
  EXPECT_EQ(Record({}), Expected(&Case::untrusted));
  EXPECT_EQ(Record({{"allow", "127.0.0.1"}, {"caller_id", "from"}}), Expected(&Case::fromAlone));
}

TEST_F(SipCallerIdTest, ACallerIdCutShortSaysSoOnce) {
  peers::StderrTap said(folder_.File("stderr.txt"));
  OpenLine();
  peers::SipSocket caller;
  std::string number(100, '7');
  caller.Send(sipPort_,
              RawInvite(sipPort_, caller, "long@127.0.0.1", "<sip:" + number + "@phone>;tag=l"),
              RawOffer(rtp_.Port()));
  tapi::ProviderCallId call = events_.WaitForOffer();
  ASSERT_NE(call, 0u);
  EXPECT_EQ(line_->CallerID(call), number.substr(0, 64));
  ASSERT_NO_FATAL_FAILURE(TurnAway(caller, call));
  line_->Close();
  std::string text = said.Text();
  const std::string cut = "is cut to 64 characters";
  std::size_t first = text.find(cut);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(cut, first + 1), std::string::npos) << text;
}

}  // namespace
}  // namespace sipline
