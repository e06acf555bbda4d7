// Requests inside a call that its caller did not send: INFO, BYE and re-INVITE with the call's
// Call-ID and tags, forged from a host `allow` lets call and from one it does not, to a line
// called directly and through a front that record-routes on an address of its own.
#include "RawCalls.h"
#include "SipLineFixture.h"
#include "SipSocket.h"
#include "StderrTap.h"

namespace sipline {
namespace {

const char* const kAllowed = "127.0.0.1, 127.0.0.2, 127.0.0.3";
const std::string kFrontRoute = "127.0.0.3";  // where the front record-routes

class SipDialogTest : public SipLineTest {
 protected:
  struct Source {
    std::string ip;
    bool callerWithFront;     // where the caller is when a front record-routes
    bool callerWithoutFront;  // ... and when it calls the line directly
  };
  // The caller's own host, the front's other address, a host `allow` lets call, and one it
  // does not.
  static constexpr Source kSources[] = {
      {"127.0.0.1", true, true},
      {"127.0.0.3", true, false},
      {"127.0.0.2", false, false},
      {"127.0.0.9", false, false},
  };

  // A call from caller_, answered and acknowledged, through a front or not.
  void Connect(bool front) {
    ASSERT_NO_FATAL_FAILURE(Offer(front));
    ASSERT_EQ(line_->Answer(call_), 0);
    ASSERT_TRUE(caller_->Await("SIP/2.0 200"));
    caller_->Send(sipPort_, InDialog("ACK", 1, *caller_, "ack"));
    ASSERT_TRUE(events_.WaitForState(call_, LINECALLSTATE_CONNECTED));
    ASSERT_TRUE(callerRtp_->WaitFor([](const auto& packets) { return !packets.empty(); }, 5s));
  }
  // ... and only offered, ringing.
  void Offer(bool front) {
    caller_ = std::make_unique<peers::SipSocket>("127.0.0.1");
    callerRtp_ = std::make_unique<peers::RtpReceiver>();
    callId_ = "dialog" + std::to_string(calls_) + "@127.0.0.1";
    std::string head = RawInvite(sipPort_, *caller_, callId_, "<sip:555@127.0.0.1>;tag=caller");
    if (front) head += "Record-Route: <sip:" + kFrontRoute + ":5999;lr>\n";
    caller_->Send(sipPort_, head, RawOffer(callerRtp_->Port()));
    std::optional<std::string> ringing = caller_->Await("SIP/2.0 180");
    ASSERT_TRUE(ringing);
    lineTag_ = peers::TagOf(peers::HeaderOf(*ringing, "To"));
    call_ = events_.WaitForOffer(calls_++);
    ASSERT_NE(call_, 0u);
  }
  // A request of the call's dialog, as its caller would send it, from `from`.
  std::string InDialog(const std::string& method, int cseq, const peers::SipSocket& from,
                       const std::string& branch, const std::string& extra = "") const {
    return method + " sip:555@127.0.0.1 SIP/2.0\n" + RawVia(from, branch) +
           "From: <sip:555@127.0.0.1>;tag=caller\nTo: <sip:quorvane@127.0.0.1>;tag=" + lineTag_ +
           "\nCall-ID: " + callId_ + "\nCSeq: " + std::to_string(cseq) + " " + method +
           "\nContact: <sip:555@" + from.Address() + ">\nMax-Forwards: 70\n" + extra;
  }
  // A key by INFO from the caller; its final status.
  int CallerPresses(char key, int cseq) {
    caller_->Send(sipPort_,
                  InDialog("INFO", cseq, *caller_, "info" + std::to_string(cseq),
                           "Content-Type: application/dtmf-relay\n"),
                  std::string("Signal=") + key + "\r\nDuration=160\r\n");
    std::optional<std::string> answer = caller_->AwaitFinal();
    return answer ? peers::StatusOf(*answer) : 0;
  }
  void HangUp() {
    caller_->Send(sipPort_, InDialog("BYE", 9, *caller_, "bye"));
    ASSERT_TRUE(caller_->AwaitFinal());
    ASSERT_TRUE(events_.WaitForState(call_, LINECALLSTATE_IDLE));
    line_->Release(call_);
  }

  // Each method from each source, with and without a front: what the caller sends takes
  // effect, anything else gets 403, one line on standard error, and changes nothing.
  void ExpectOnlyTheCallerIsHeard(const std::string& method) {
    peers::StderrTap said(folder_.File("stderr.txt"));
    OpenLine({{"allow", kAllowed}});
    for (bool front : {false, true}) {
      for (const Source& source : kSources) {
        bool caller = front ? source.callerWithFront : source.callerWithoutFront;
        SCOPED_TRACE(method + " from " + source.ip + (front ? " through a front" : ""));
        ASSERT_NO_FATAL_FAILURE(Connect(front));
        peers::SipSocket forger(source.ip);
        peers::RtpReceiver forgerRtp;
        std::string head = InDialog(method, 2, forger, "forged");
        std::string body;
        if (method == "INFO") {
          head += "Content-Type: application/dtmf-relay\n";
          body = "Signal=5\r\nDuration=160\r\n";
        } else if (method == "INVITE") {
          head += "Content-Type: application/sdp\n";
          body = RawOffer(forgerRtp.Port(), 2);
        }
        forger.Send(sipPort_, head, body);
        std::optional<std::string> answer = forger.AwaitFinal();
        ASSERT_TRUE(answer);
        EXPECT_EQ(peers::StatusOf(*answer), caller ? 200 : 403);
        if (method == "INVITE") {
          // The ACK of a refusal belongs to its transaction, that of a 2xx to the dialog.
          forger.Send(sipPort_, caller ? InDialog("ACK", 2, forger, "forgedack")
                                       : InDialog("ACK", 2, forger, "forged"));
        }
        std::string refusal = "sip: refused " + method + " from " + forger.Address();
        if (!caller) {
          EXPECT_TRUE(said.WaitFor(refusal, 5s));
        }
        ASSERT_NO_FATAL_FAILURE(ExpectCallAfterward(method, caller, forgerRtp));
        // By now the line has long written what it had to say of the forgery.
        std::string text = said.Text();
        std::size_t first = text.find(refusal);
        EXPECT_EQ(first != std::string::npos, !caller) << text;
        if (first != std::string::npos) {
          EXPECT_EQ(text.find(refusal, first + 1), std::string::npos) << text;
        }
      }
    }
  }

  void ExpectCallAfterward(const std::string& method, bool caller,
                           const peers::RtpReceiver& forgerRtp) {
    if (method == "BYE" && caller) {
      EXPECT_TRUE(events_.WaitForState(call_, LINECALLSTATE_IDLE));
      line_->Release(call_);
      return;
    }
    // The caller's own press still counts, once, after whatever the forgery did.
    ASSERT_EQ(CallerPresses('1', 3), 200);
    std::string keys = method == "INFO" && caller ? "51" : "1";
    EXPECT_TRUE(events_.WaitForKeys(call_, keys.size(), 5s));
    EXPECT_EQ(events_.Keys(call_), keys);
    if (method == "INVITE") {
      if (caller) {
        EXPECT_TRUE(forgerRtp.WaitFor([](const auto& packets) { return !packets.empty(); }, 5s));
      } else {
        std::size_t heard = callerRtp_->Packets().size();
        EXPECT_TRUE(callerRtp_->WaitFor(
            [heard](const auto& packets) { return packets.size() >= heard + 25; }, 5s));
        EXPECT_TRUE(forgerRtp.Packets().empty());
      }
    }
    ASSERT_NO_FATAL_FAILURE(HangUp());
  }

  std::unique_ptr<peers::SipSocket> caller_;
  std::unique_ptr<peers::RtpReceiver> callerRtp_;
  std::string callId_;
  std::string lineTag_;
  tapi::ProviderCallId call_ = 0;
  std::size_t calls_ = 0;
};

// A CANCEL names the INVITE's transaction, Via and all: libre takes it before any listener.
TEST_F(SipDialogTest, ACancelEndsTheRingingCallOnlyFromTheCaller) {
  peers::StderrTap said(folder_.File("stderr.txt"));
  OpenLine({{"allow", kAllowed}});
  for (const Source& source : kSources) {
    SCOPED_TRACE("CANCEL from " + source.ip);
    ASSERT_NO_FATAL_FAILURE(Offer(false));
    peers::SipSocket forger(source.ip);
    forger.Send(sipPort_, "CANCEL sip:quorvane@127.0.0.1:" + std::to_string(sipPort_) +
                              " SIP/2.0\n" + RawVia(*caller_, RawInviteBranch(callId_)) +
                              "From: <sip:555@127.0.0.1>;tag=caller\n"
                              "To: <sip:quorvane@127.0.0.1>\nCall-ID: " +
                              callId_ + "\nCSeq: 1 CANCEL\nMax-Forwards: 70\n");
    if (source.callerWithoutFront) {
      std::optional<std::string> cancelled = caller_->Await("SIP/2.0 487");
      ASSERT_TRUE(cancelled);
      caller_->Send(sipPort_, RawAckFor(*cancelled, "sip:quorvane@127.0.0.1"));
      EXPECT_TRUE(events_.WaitForState(call_, LINECALLSTATE_IDLE));
      line_->Release(call_);
      continue;
    }
    std::optional<std::string> refused = forger.AwaitFinal();
    ASSERT_TRUE(refused);
    EXPECT_EQ(peers::StatusOf(*refused), 403);
    EXPECT_TRUE(said.WaitFor("sip: refused CANCEL from " + forger.Address(), 5s));
    // Still ringing: the line declines it itself.
    ASSERT_EQ(line_->Drop(call_), 0);
    std::optional<std::string> busy = caller_->Await("SIP/2.0 486");
    ASSERT_TRUE(busy);
    caller_->Send(sipPort_, RawAckFor(*busy, "sip:quorvane@127.0.0.1"));
    line_->Release(call_);
  }
}

TEST_F(SipDialogTest, AnInfoCountsOnlyFromTheCaller) { ExpectOnlyTheCallerIsHeard("INFO"); }

TEST_F(SipDialogTest, AByeEndsTheCallOnlyFromTheCaller) { ExpectOnlyTheCallerIsHeard("BYE"); }

TEST_F(SipDialogTest, AReinviteMovesTheAudioOnlyFromTheCaller) {
  ExpectOnlyTheCallerIsHeard("INVITE");
}

}  // namespace
}  // namespace sipline
