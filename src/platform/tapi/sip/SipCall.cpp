#include "platform/tapi/sip/SipCall.h"

#include <cerrno>
#include <cstdio>

#include "platform/tapi/sip/RequestSdp.h"

namespace sipline {

namespace {

constexpr std::uint64_t kRingIntervalMs = 5000;
constexpr std::uint64_t kRtpCheckMs = 1000;
constexpr const char* kAllowHeader = "Allow: INVITE, ACK, BYE, CANCEL, INFO, OPTIONS\r\n";

std::string Text(const pl& value) { return std::string(value.p ? value.p : "", value.l); }

}  // namespace

SipCall::SipCall(tapi::ProviderCallId id, CallReports* reports, std::shared_ptr<CallOutput> output,
                 RtpClock* clock)
    : id_(id), reports_(reports), output_(std::move(output)), clock_(clock) {
  tmr_init(&ringTimer_);
  tmr_init(&rtpTimer_);
  tmr_init(&handshakeTimer_);
}

SipCall::~SipCall() {
  tmr_cancel(&ringTimer_);
  tmr_cancel(&rtpTimer_);
  tmr_cancel(&handshakeTimer_);
  if (!ended_) Hangup();
  mem_deref(session_);
}

std::uint16_t SipCall::Accept(const sip_msg* invite, const CallSetup& setup) {
  stack_ = setup.stack;
  rtpTimeoutSeconds_ = setup.rtpTimeoutSeconds;
  who_ = setup.who;
  places_.Take(invite);
  media_ =
      std::make_unique<CallMedia>(setup.rtpBind, setup.rtpAdvertised, invite->src, setup.security,
                                  [this](char key, DigitPath path) { OnKey(key, path); });
  media_->WhenKeyingFails([this](const char* why) { OnKeyingFailed(why); });
  media_->RefuseSources(setup.staleSources);
  if (media_->Open(setup.rtpPortMin, setup.rtpPortMax) != 0) {
    std::fprintf(stderr, "sip: no free RTP port in %u-%u\n", setup.rtpPortMin, setup.rtpPortMax);
    return 500;
  }
  RequestSdp offer(invite);
  offerReceived_ = offer.Present();
  bool overTls = invite->tp == SIP_TRANSP_TLS;
  media_->SignallingOverTls(overTls);
  if (offerReceived_) {
    int err = offer.Buffer() ? media_->TakeOffer(offer.Buffer(), overTls) : ENOMEM;
    refusedEncryption_ = err == EACCES;
    offerUnreadable_ = err == EBADMSG;
    if (err != 0) return 488;
  }

  (void)sip_reply(setup.stack, invite, 100, "Trying");
  int err = sipsess_accept(&session_, setup.sessions, invite, 180, "Ringing", setup.contactUser,
                           "application/sdp", nullptr, nullptr, nullptr, false, &SipCall::OnOffer,
                           &SipCall::OnAnswer, &SipCall::OnEstablished, &SipCall::OnInfo, nullptr,
                           &SipCall::OnClose, this, kAllowHeader);
  if (err != 0) {
    session_ = nullptr;
    return 500;
  }
  caller_.Take(invite);
  sipsBye_.Take(invite);
  return 0;
}

void SipCall::StartRinging() { tmr_start(&ringTimer_, kRingIntervalMs, &SipCall::OnRing, this); }

void SipCall::OnRing(void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  self->reports_->Ringing(self->id_);
  self->StartRinging();
}

void SipCall::Answer() {
  if (ended_ || answered_) return;
  tmr_cancel(&ringTimer_);
  answered_ = true;
  mbuf* description = nullptr;
  int err = media_->Encode(&description, !offerReceived_);
  if (err == 0) err = sipsess_answer(session_, 200, "OK", description, kAllowHeader);
  mem_deref(description);
  if (err != 0) {
    std::fprintf(stderr, "sip: the call could not be answered (error %d)\n", err);
    Hangup();
    reports_->Dropped(id_);
    return;
  }
  StartHandshake();
  if (ended_) return;
  // With the offer in the INVITE, our answer completes the negotiation and the greeting may
  // start now. Held until the ACK, it would also hold the player's no-response time, and a
  // caller that never acknowledges would keep the line busy until the session gives up.
  if (offerReceived_) {
    if (std::optional<RtpTarget> target = media_->Target()) {
      output_->Connect(*target);
      clock_->Wake();
    }
  }
}

void SipCall::Hangup() {
  if (ended_) return;
  // Unanswered, the session declines with 486 Busy Here as it goes; answered, it says BYE,
  // but to a sips: next hop the line has to say it itself.
  if (session_ != nullptr) {
    sip_dialog* dialog = sipsess_dialog(session_);
    caller_.Mend(dialog);
    if (established_ && sipsBye_.Refused(caller_.Uri()) &&
        sipsBye_.Send(stack_, caller_.Uri(), sip_dialog_lseq(dialog), who_) != 0) {
      std::fprintf(stderr, "sip: no BYE could be sent to %s over TLS\n", who_.c_str());
    }
  }
  session_ = static_cast<sipsess*>(mem_deref(session_));
  Finish();
}

void SipCall::Finish() {
  if (!ended_ && media_ != nullptr && media_->SrtpRejected() > 0) {
    std::fprintf(stderr,
                 "sip: dropped %llu packets of the call from %s that failed SRTP "
                 "authentication\n",
                 static_cast<unsigned long long>(media_->SrtpRejected()), who_.c_str());
  }
  ended_ = true;
  tmr_cancel(&ringTimer_);
  tmr_cancel(&rtpTimer_);
  tmr_cancel(&handshakeTimer_);
  output_->Disconnect();
  clock_->Wake();
}

int SipCall::OnOffer(mbuf** description, const sip_msg* msg, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  self->caller_.Take(msg);
  self->places_.Take(msg);
  RequestSdp offer(msg);
  int err =
      offer.Buffer() ? self->media_->TakeOffer(offer.Buffer(), msg->tp == SIP_TRANSP_TLS) : ENOMEM;
  if (err != 0) {
    // libre answers 488; the call goes on with the session it had.
    const char* why = err == EACCES    ? "not the media encryption this call has"
                      : err == EBADMSG ? "its audio cannot be read"
                                       : "nothing in it this line takes";
    std::fprintf(stderr, "sip: refused a new offer of %s: %s (488)\n", self->who_.c_str(), why);
    return err;
  }
  if (self->established_) {
    if (std::optional<RtpTarget> target = self->media_->Target()) self->output_->Connect(*target);
  }
  self->media_->ResetReceiveClock();  // its audio, on hold or moved, may start only now
  // A new DTLS association begins once the answer, which libre sends on return, has gone.
  tmr_start(&self->handshakeTimer_, 0, &SipCall::OnHandshakeDue, self);
  return self->media_->Encode(description, false);
}

void SipCall::OnHandshakeDue(void* arg) { static_cast<SipCall*>(arg)->StartHandshake(); }

void SipCall::StartHandshake() {
  if (int err = media_->StartHandshake(); err != 0) {
    char reason[128];
    OnKeyingFailed(str_error(err, reason, sizeof reason));
  }
}

// A call whose keys did not come has no audio that could be heard: it ends.
void SipCall::OnKeyingFailed(const char* why) {
  if (ended_) return;
  std::fprintf(stderr, "sip: hung up on %s: no SRTP keys: %s\n", who_.c_str(), why);
  bool established = established_;
  Hangup();
  if (established) {
    reports_->HungUp(id_);
  } else {
    reports_->Dropped(id_);
  }
}

int SipCall::OnAnswer(const sip_msg* msg, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  RequestSdp answer(msg);
  if (answer.Body().kind == SessionBody::kRefused) {
    std::fprintf(stderr, "sip: the answer in the ACK of %s cannot be read: %s\n",
                 self->who_.c_str(), answer.Body().reason.c_str());
  }
  if (answer.Buffer() == nullptr) return ENOMEM;
  return self->media_->TakeAnswer(answer.Buffer(), msg->tp == SIP_TRANSP_TLS);
}

void SipCall::OnEstablished(const sip_msg* msg, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  // libre hands over the ACK's answer only when the INVITE had no body at all, not when its
  // body held no session description.
  if (!self->offerReceived_ && !self->media_->Target() && msg != nullptr) (void)OnAnswer(msg, arg);
  std::optional<RtpTarget> target = self->media_->Target();
  if (!target) {
    // The answer in the ACK named nothing this line can send.
    self->Hangup();
    self->reports_->Dropped(self->id_);
    return;
  }
  self->established_ = true;
  self->output_->Connect(*target);
  self->clock_->Wake();
  self->media_->ResetReceiveClock();
  if (self->rtpTimeoutSeconds_ > 0) {
    tmr_start(&self->rtpTimer_, kRtpCheckMs, &SipCall::OnRtpCheck, self);
  }
  self->reports_->Connected(self->id_);
  // The answer to a DTLS-SRTP offer of ours came in this ACK: the handshake begins now.
  if (!self->offerReceived_) self->StartHandshake();
}

void SipCall::OnRtpCheck(void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  // A caller who has said it sends nothing (inactive, on hold) is not silent for it.
  if (!self->media_->CallerSends()) self->media_->ResetReceiveClock();
  auto silent = CallMedia::Clock::now() - self->media_->LastReceived();
  if (silent >= std::chrono::seconds(self->rtpTimeoutSeconds_)) {
    std::fprintf(stderr, "sip: hung up on %s: no audio from the caller for %u s\n",
                 self->who_.c_str(), self->rtpTimeoutSeconds_);
    self->Hangup();
    self->reports_->HungUp(self->id_);
    return;
  }
  tmr_start(&self->rtpTimer_, kRtpCheckMs, &SipCall::OnRtpCheck, self);
}

void SipCall::OnInfo(struct sip* stack, const sip_msg* msg, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  std::string type = Text(msg->ctyp.type) + "/" + Text(msg->ctyp.subtype);
  if (!IsDtmfInfoType(type)) {
    (void)sip_treply(nullptr, stack, msg, 415, "Unsupported Media Type");
    return;
  }
  (void)sip_treply(nullptr, stack, msg, 200, "OK");
  std::string body(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb));
  if (std::optional<char> key = KeyOfInfo(type, body)) self->OnKey(*key, DigitPath::kInfo);
}

void SipCall::OnClose(int err, const sip_msg* msg, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  if (err == ETIMEDOUT) std::fprintf(stderr, "sip: the caller never acknowledged the answer\n");
  if (msg != nullptr && msg->scode >= 300) {
    std::fprintf(stderr, "sip: the call ended with %u\n", msg->scode);
  }
  self->Finish();
  self->reports_->HungUp(self->id_);
}

void SipCall::OnKey(char key, DigitPath path) {
  if (ended_) return;
  if (merger_.Accept(key, path, DigitMerger::Clock::now())) reports_->Key(id_, key);
}

}  // namespace sipline
