#pragma once
// One incoming call on the loop thread: its SIP session from the INVITE to the end, the
// ring reminders, the caller's keys and the check that the caller still sends audio.
#include <chrono>
#include <memory>
#include <string>

#include "platform/tapi/LineProvider.h"
#include "platform/tapi/sip/CallMedia.h"
#include "platform/tapi/sip/CallReports.h"
#include "platform/tapi/sip/CallerPlaces.h"
#include "platform/tapi/sip/DtmfDigits.h"
#include "platform/tapi/sip/Re.h"
#include "platform/tapi/sip/RemoteTarget.h"
#include "platform/tapi/sip/RtpOutput.h"
#include "platform/tapi/sip/SipsBye.h"

namespace sipline {

struct CallSetup {
  struct sip* stack = nullptr;
  sipsess_sock* sessions = nullptr;
  const char* contactUser = nullptr;  // user name, or a whole URI
  std::string who;                    // the caller, as the operator reads it
  sa rtpBind{};
  sa rtpAdvertised{};
  std::uint16_t rtpPortMin = 0;
  std::uint16_t rtpPortMax = 0;
  std::uint32_t rtpTimeoutSeconds = 0;
  MediaSecurity security;
  std::vector<sa> staleSources;  // named by the line's calls that ended a moment ago
};

class SipCall {
 public:
  SipCall(tapi::ProviderCallId id, CallReports* reports, std::shared_ptr<CallOutput> output,
          RtpClock* clock);
  ~SipCall();
  SipCall(const SipCall&) = delete;
  SipCall& operator=(const SipCall&) = delete;

  // Takes the INVITE: 100 Trying, 180 Ringing. 0, or the status the INVITE is to be refused
  // with (488 for media it cannot take or read, 500 for a failure of its own).
  std::uint16_t Accept(const sip_msg* invite, const CallSetup& setup);
  // After a 488: whether the offer could not be read at all, rather than held no codec.
  bool OfferUnreadable() const { return offerUnreadable_; }
  // The ring reminders start; the line has announced the call.
  void StartRinging();
  // 200 OK with the SDP answer (or offer). Ignored unless the call is still offered.
  void Answer();
  // Ends the call from this side without a report: 486 before the answer, BYE after it.
  void Hangup();
  void MonitorKeys(bool on) { media_->MonitorKeys(on); }

  bool Ended() const { return ended_; }
  std::optional<sa> NamedRtpSource() const { return media_ ? media_->NamedSource() : std::nullopt; }
  // Whether Accept's 488 was for the offer's encryption rather than its formats.
  bool RefusedEncryption() const { return refusedEncryption_; }
  // Whether a request belongs to this call, and whether it came from where the caller is.
  bool Concerns(const sip_msg* request) const { return places_.Concerns(request); }
  bool FromCaller(const sa& source) const { return places_.Includes(source); }

 private:
  static void OnRing(void* arg);
  static void OnRtpCheck(void* arg);
  static int OnOffer(mbuf** description, const sip_msg* msg, void* arg);
  static int OnAnswer(const sip_msg* msg, void* arg);
  static void OnEstablished(const sip_msg* msg, void* arg);
  static void OnInfo(struct sip* stack, const sip_msg* msg, void* arg);
  static void OnClose(int err, const sip_msg* msg, void* arg);
  static void OnHandshakeDue(void* arg);
  void StartHandshake();
  void OnKeyingFailed(const char* why);
  void OnKey(char key, DigitPath path);
  void Finish();

  tapi::ProviderCallId id_;
  CallReports* reports_;
  std::shared_ptr<CallOutput> output_;
  RtpClock* clock_;
  std::unique_ptr<CallMedia> media_;
  struct sip* stack_ = nullptr;
  sipsess* session_ = nullptr;
  std::uint32_t rtpTimeoutSeconds_ = 0;
  std::string who_;
  bool offerReceived_ = false;
  bool offerUnreadable_ = false;
  bool answered_ = false;
  bool established_ = false;
  bool ended_ = false;
  bool refusedEncryption_ = false;
  DigitMerger merger_;
  RemoteTarget caller_;
  SipsBye sipsBye_;
  CallerPlaces places_;
  tmr ringTimer_{};
  tmr rtpTimer_{};
  tmr handshakeTimer_{};
};

}  // namespace sipline
