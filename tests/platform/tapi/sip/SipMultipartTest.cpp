// INVITEs whose SDP comes in a multipart body, as carriers and SIP-I/SIP-T gateways send them
// with ISUP beside it, sent as they stand to a line taking direct calls: the status each gets,
// whether the line rang, and in each call it took, audio where the SDP part says and a key
// that counts once. Then the same bodies in a re-INVITE, and in the ACK that answers an offer
// of the line's own.
#include "RawCalls.h"
#include "SipLineFixture.h"
#include "StderrTap.h"

namespace sipline {
namespace {

// An IAM as SIP-I carries it: binary, with a NUL and bytes that look like a line end.
const std::string kIsup("\x01\x00\x49\x00\x00\x03\x02\x00\x07\x04\x10\x0d\x0a\x00", 14);
const std::string kIsupType = "application/isup;version=itu-t92+;base=itu-t92+";
const std::string kAccept = "Accept: application/sdp, multipart/mixed, multipart/alternative";

std::string Part(const std::string& boundary, const std::string& headers,
                 const std::string& content) {
  return "--" + boundary + "\r\n" + headers + "\r\n" + content + "\r\n";
}
std::string SdpPart(const std::string& sdp, const std::string& boundary = "unique-boundary-1") {
  return Part(boundary, "Content-Type: application/sdp\r\n", sdp);
}
std::string IsupPart(const std::string& handling,
                     const std::string& boundary = "unique-boundary-1") {
  return Part(boundary,
              "Content-Type: " + kIsupType +
                  "\r\nContent-Disposition: signal;handling=" + handling + "\r\n",
              kIsup);
}
const std::string kClose = "--unique-boundary-1--\r\n";
const std::string kMixed = "multipart/mixed;boundary=unique-boundary-1";

std::string LfOnly(std::string text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

struct BodyCase {
  const char* name;
  std::string contentType;
  std::string body;
  int status;  // the first response from 180 up: 180 when the line rings
};

std::vector<BodyCase> Bodies(const std::string& sdp) {
  return {
      {"SDP and ISUP, optional", kMixed, SdpPart(sdp) + IsupPart("optional") + kClose, 180},
      {"ISUP first", kMixed, IsupPart("optional") + SdpPart(sdp) + kClose, 180},
      {"ISUP required", kMixed, SdpPart(sdp) + IsupPart("required") + kClose, 415},
      {"ISUP without a disposition", kMixed,
       SdpPart(sdp) + Part("unique-boundary-1", "Content-Type: application/isup\r\n", kIsup) +
           kClose,
       415},
      {"SDP alone", kMixed, SdpPart(sdp) + kClose, 180},
      {"two SDP parts", kMixed, SdpPart(sdp) + SdpPart(sdp) + kClose, 400},
      {"a boundary not in the body", "multipart/mixed;boundary=another",
       SdpPart(sdp) + IsupPart("optional") + kClose, 400},
      {"no boundary", "multipart/mixed", SdpPart(sdp) + kClose, 400},
      {"unterminated", kMixed, SdpPart(sdp) + IsupPart("optional"), 400},
      {"a part without headers", kMixed, Part("unique-boundary-1", "", sdp) + kClose, 415},
      {"preamble and epilogue", kMixed,
       "This is a multi-part message in MIME format.\r\n" + SdpPart(sdp) + IsupPart("optional") +
           kClose + "This is the epilogue.\r\n",
       180},
      {"LF inside the parts", kMixed, LfOnly(SdpPart(sdp) + IsupPart("optional") + kClose), 180},
      {"nested", "multipart/mixed;boundary=outer",
       Part("outer", "Content-Type: " + kMixed + "\r\n",
            SdpPart(sdp) + IsupPart("optional") + kClose) +
           Part("outer",
                "Content-Type: text/plain\r\nContent-Disposition: render;handling=optional\r\n",
                "hello") +
           "--outer--\r\n",
       180},
      {"parameters quoted", "Multipart/Mixed; boundary=\"=_part 1,2\"",
       Part("=_part 1,2", "content-type: Application/SDP\r\n", sdp) +
           Part("=_part 1,2",
                "Content-Type: " + kIsupType +
                    "\r\nContent-Disposition: signal; handling=\"optional\"\r\n",
                kIsup) +
           "--=_part 1,2--",
       180},
      {"alternative", "multipart/alternative;boundary=alt",
       Part("alt", "Content-Type: application/sdp\r\n", sdp) +
           Part("alt", "Content-Type: application/x-unknown-session\r\n", "x") + "--alt--\r\n",
       180},
      {"ISUP alone", kIsupType, kIsup, 415},
  };
}

class SipMultipartTest : public SipLineTest {
 protected:
  // The headers that place a request in the call's dialog, once the line's 200 came.
  std::string InDialog(const std::string& method, int cseq, const std::string& branch) const {
    return method + " sip:quorvane@127.0.0.1 SIP/2.0\n" + RawVia(*caller_, branch) +
           "From: <sip:555@127.0.0.1>;tag=mp\nTo: " + to_ + "\nCall-ID: " + callId_ +
           "\nCSeq: " + std::to_string(cseq) + " " + method + "\nContact: <sip:555@" +
           caller_->Address() + ">\nMax-Forwards: 70\n";
  }
  // A new caller's INVITE with that body; the first response from 180 up.
  std::optional<std::string> Invite(const std::string& contentType, const std::string& body) {
    caller_ = std::make_unique<peers::SipSocket>();
    callId_ = "multipart" + std::to_string(invites_++) + "@127.0.0.1";
    caller_->Send(
        sipPort_,
        RawInvite(sipPort_, *caller_, callId_, "<sip:555@127.0.0.1>;tag=mp", "", contentType),
        body);
    return caller_->AwaitStatus(180, 5s);
  }
  // Answers the offered call: the line's 200, and its SDP.
  std::string AnswerCall(tapi::ProviderCallId call) {
    EXPECT_EQ(line_->Answer(call), 0);
    std::optional<std::string> ok = caller_->Await("SIP/2.0 200");
    EXPECT_TRUE(ok);
    if (!ok) return "";
    to_ = peers::HeaderOf(*ok, "To");
    return ok->substr(ok->find("\r\n\r\n") + 4);
  }
  // A key by INFO that counts once; then the caller hangs up.
  void VoteAndHangUp(tapi::ProviderCallId call, char key) {
    caller_->Send(sipPort_, InDialog("INFO", 20, "info") + "Content-Type: application/dtmf-relay\n",
                  std::string("Signal=") + key + "\r\nDuration=160\r\n");
    std::optional<std::string> done = caller_->AwaitFinal();
    ASSERT_TRUE(done);
    EXPECT_EQ(peers::StatusOf(*done), 200);
    EXPECT_TRUE(events_.WaitForKeys(call, 1, 5s));
    caller_->Send(sipPort_, InDialog("BYE", 21, "bye"));
    EXPECT_TRUE(caller_->AwaitFinal());
    EXPECT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
    EXPECT_EQ(events_.Keys(call), std::string(1, key));
    line_->Release(call);
  }
  static bool Heard(const peers::RtpReceiver& rtp, std::size_t before) {
    return rtp.WaitFor([before](const auto& packets) { return packets.size() >= before + 10; }, 5s);
  }

  std::unique_ptr<peers::SipSocket> caller_;
  std::string callId_;
  std::string to_;
  int invites_ = 0;
};

TEST_F(SipMultipartTest, EachBodyGetsItsStatusAndACallItTakesCountsItsKey) {
  OpenLine();
  std::size_t offers = 0;
  const std::string sdp = RawOffer(rtp_.Port());
  for (const BodyCase& c : Bodies(sdp)) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> answer = Invite(c.contentType, c.body);
    ASSERT_TRUE(answer) << "no answer";
    ASSERT_EQ(peers::StatusOf(*answer), c.status) << *answer;
    if (c.status != 180) {
      EXPECT_EQ(answer->find(kAccept) != std::string::npos, c.status == 415) << *answer;
      caller_->Send(sipPort_, RawAckFor(*answer, "sip:quorvane@127.0.0.1"));
      EXPECT_FALSE(events_.WaitFor(
          [offers](const auto& events) {
            return std::count_if(events.begin(), events.end(), [](const LineEvent& e) {
                     return e.kind == LineEvent::kOffered;
                   }) > static_cast<std::ptrdiff_t>(offers);
          },
          200ms));
      continue;
    }
    tapi::ProviderCallId call = events_.WaitForOffer(offers++);
    ASSERT_NE(call, 0u);
    std::string answerSdp = AnswerCall(call);
    EXPECT_NE(answerSdp.find("m=audio "), std::string::npos) << answerSdp;
    EXPECT_EQ(answerSdp.find("m=audio 0 "), std::string::npos) << answerSdp;
    std::size_t before = rtp_.Packets().size();
    caller_->Send(sipPort_, InDialog("ACK", 1, "ack"));
    ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_CONNECTED));
    EXPECT_TRUE(Heard(rtp_, before));
    ASSERT_NO_FATAL_FAILURE(VoteAndHangUp(call, static_cast<char>('1' + offers % 9)));
  }
  EXPECT_EQ(events_.Count(LineEvent::kDigit), offers);
}

// A re-INVITE is read as the INVITE was: its SDP part moves the audio, and a body the line
// cannot read is refused while the call goes on as it was.
TEST_F(SipMultipartTest, AReinviteWithAMultipartBodyIsReadAsTheInviteWas) {
  OpenLine();
  std::optional<std::string> ringing = Invite("application/sdp", RawOffer(rtp_.Port()));
  ASSERT_TRUE(ringing);
  tapi::ProviderCallId call = events_.WaitForOffer();
  ASSERT_NE(call, 0u);
  AnswerCall(call);
  caller_->Send(sipPort_, InDialog("ACK", 1, "ack"));
  ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_CONNECTED));

  peers::RtpReceiver moved;
  const std::string sdp = RawOffer(moved.Port(), 2);
  struct Reinvite {
    std::string contentType;
    std::string body;
    int status;
  } reinvites[] = {
      {kMixed, SdpPart(sdp) + IsupPart("required") + kClose, 415},
      {"multipart/mixed;boundary=another", SdpPart(sdp) + kClose, 400},
      {kMixed, SdpPart(sdp) + SdpPart(sdp) + kClose, 400},
      {kMixed, IsupPart("optional") + SdpPart(sdp) + kClose, 200},
  };
  int cseq = 2;
  for (const Reinvite& r : reinvites) {
    SCOPED_TRACE(r.body);
    std::string branch = "reinvite" + std::to_string(cseq);
    caller_->Send(sipPort_,
                  InDialog("INVITE", cseq, branch) + "Content-Type: " + r.contentType + "\n",
                  r.body);
    std::optional<std::string> answer = caller_->AwaitFinal();
    ASSERT_TRUE(answer);
    EXPECT_EQ(peers::StatusOf(*answer), r.status) << *answer;
    EXPECT_EQ(answer->find(kAccept) != std::string::npos, r.status == 415) << *answer;
    // The ACK of a refusal belongs to its transaction, that of a 2xx to the dialog.
    caller_->Send(sipPort_, InDialog("ACK", cseq, r.status == 200 ? "reack" : branch));
    if (r.status != 200) {
      std::size_t before = rtp_.Packets().size();
      EXPECT_TRUE(Heard(rtp_, before));
      EXPECT_TRUE(moved.Packets().empty());
    }
    ++cseq;
  }
  EXPECT_TRUE(Heard(moved, 0));
  ASSERT_NO_FATAL_FAILURE(VoteAndHangUp(call, '4'));
}

// An INVITE without SDP (none at all, or only parts the line passes over) gets the line's
// offer in the 200; the ACK's answer may come as a multipart body too, and one the line
// cannot read ends the call before it counts anything.
TEST_F(SipMultipartTest, TheAnswerInTheAckMayComeInAMultipartBody) {
  peers::StderrTap said(folder_.File("stderr.txt"));
  OpenLine();
  struct Case {
    const char* name;
    std::string inviteType;
    std::string inviteBody;
    std::string ackBody;  // multipart/mixed
    bool connects;
  };
  const std::string sdp = RawOffer(rtp_.Port());
  const Case cases[] = {
      {"no body", "", "", IsupPart("optional") + SdpPart(sdp) + kClose, true},
      {"ISUP alone, optional", kMixed, IsupPart("optional") + kClose,
       SdpPart(sdp) + IsupPart("optional") + kClose, true},
      {"an answer beside required ISUP", "", "", SdpPart(sdp) + IsupPart("required") + kClose,
       false},
      {"an unterminated answer", "", "", SdpPart(sdp), false},
  };
  std::size_t offers = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> ringing = Invite(c.inviteType, c.inviteBody);
    ASSERT_TRUE(ringing);
    ASSERT_EQ(peers::StatusOf(*ringing), 180) << *ringing;
    tapi::ProviderCallId call = events_.WaitForOffer(offers++);
    ASSERT_NE(call, 0u);
    std::string offer = AnswerCall(call);
    EXPECT_NE(offer.find("m=audio "), std::string::npos) << offer;
    std::size_t before = rtp_.Packets().size();
    caller_->Send(sipPort_, InDialog("ACK", 1, "ack") + "Content-Type: " + kMixed + "\n",
                  c.ackBody);
    if (c.connects) {
      ASSERT_TRUE(events_.WaitForState(call, LINECALLSTATE_CONNECTED));
      EXPECT_TRUE(Heard(rtp_, before));
      ASSERT_NO_FATAL_FAILURE(VoteAndHangUp(call, '2'));
      continue;
    }
    EXPECT_TRUE(caller_->Await("BYE"));
    EXPECT_TRUE(events_.WaitForState(call, LINECALLSTATE_IDLE));
    EXPECT_FALSE(LineEventLog::Has(events_.Events(), call, LINECALLSTATE_CONNECTED));
    line_->Release(call);
  }
  EXPECT_TRUE(said.WaitFor("sip: the answer in the ACK of", 1s)) << said.Text();
}

// An Accept that takes multipart bodies takes the line's answer; one that takes neither SDP
// nor multipart gets 406.
TEST_F(SipMultipartTest, AnAcceptOfMultipartBodiesIsNoReasonToRefuse) {
  OpenLine();
  const std::string sdp = RawOffer(rtp_.Port());
  struct Case {
    std::string accept;
    int status;
  } cases[] = {
      {"multipart/mixed", 180},   {"application/isup, multipart/mixed", 180},
      {"multipart/*;q=0.5", 180}, {"application/sdp;q=0, application/isup", 406},
      {"application/isup", 406},
  };
  std::size_t offers = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    caller_ = std::make_unique<peers::SipSocket>();
    callId_ = "accept" + std::to_string(invites_++) + "@127.0.0.1";
    caller_->Send(sipPort_,
                  RawInvite(sipPort_, *caller_, callId_, "<sip:555@127.0.0.1>;tag=mp",
                            "Accept: " + c.accept + "\n", kMixed),
                  SdpPart(sdp) + IsupPart("optional") + kClose);
    std::optional<std::string> answer = caller_->AwaitStatus(180, 5s);
    ASSERT_TRUE(answer);
    ASSERT_EQ(peers::StatusOf(*answer), c.status) << *answer;
    if (c.status != 180) {
      caller_->Send(sipPort_, RawAckFor(*answer, "sip:quorvane@127.0.0.1"));
      continue;
    }
    tapi::ProviderCallId call = events_.WaitForOffer(offers++);
    ASSERT_NE(call, 0u);
    ASSERT_EQ(line_->Drop(call), 0);
    std::optional<std::string> busy = caller_->Await("SIP/2.0 486");
    ASSERT_TRUE(busy);
    caller_->Send(sipPort_, RawAckFor(*busy, "sip:quorvane@127.0.0.1"));
    line_->Release(call);
  }
}

}  // namespace
}  // namespace sipline
