#pragma once
// The media of one call, on the loop thread: the SDP offer/answer (PCMU, PCMA,
// telephone-event and comfort noise), the RTP socket, and the keys found in what the
// caller sends.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/tapi/sip/DatagramBatch.h"
#include "platform/tapi/sip/DtlsIdentity.h"
#include "platform/tapi/sip/DtlsSrtp.h"
#include "platform/tapi/sip/DtmfDigits.h"
#include "platform/tapi/sip/InBandKeys.h"
#include "platform/tapi/sip/Re.h"
#include "platform/tapi/sip/RtpOutput.h"
#include "platform/tapi/sip/SdesKeys.h"
#include "platform/tapi/sip/SipConfig.h"
#include "platform/tapi/sip/SrtpSession.h"

namespace sipline {

// The payload types of a negotiated call; -1 where the caller took none.
struct CallFormats {
  int audioPt = -1;
  callaudio::G711Law law = callaudio::G711Law::kMu;
  int eventPt = -1;
  int noisePt = -1;  // comfort noise (RFC 3389)
};

// How the line's calls may encrypt their audio.
struct MediaSecurity {
  MediaEncryption encryption = MediaEncryption::kOff;
  bool sdes = true;                    // keys in SDP, taken only from SDP that came over TLS
  const DtlsIdentity* dtls = nullptr;  // the line's; nullptr: no DTLS-SRTP
};

class CallMedia {
 public:
  using Clock = std::chrono::steady_clock;
  using KeyHandler = std::function<void(char key, DigitPath path)>;
  using FailureHandler = std::function<void(const char* why)>;

  // `bind`: where RTP is received (may be a wildcard); `advertised`: the address the SDP
  // names; `signalling`: where the caller's SIP came from, also trusted as its RTP source.
  // `security`: whether the call's audio is SRTP, and how it may be keyed.
  CallMedia(const sa& bind, const sa& advertised, const sa& signalling, MediaSecurity security,
            KeyHandler onKey);
  ~CallMedia();
  CallMedia(const CallMedia&) = delete;
  CallMedia& operator=(const CallMedia&) = delete;

  // Binds RTP to a free port of the range; an errno value when none is free.
  int Open(std::uint16_t portMin, std::uint16_t portMax);
  // The caller's offer, and whether it came over TLS. EPROTO: nothing in it this line can
  // take (no PCMU or PCMA); EBADMSG: its audio cannot be read; EACCES: not the encryption
  // the line asks for (or a call that is encrypted offering to go on in the clear, or keyed
  // another way). The session then stays as it was.
  int TakeOffer(mbuf* offer, bool overTls);
  // The caller's answer to an offer of ours (a call that came without SDP).
  int TakeAnswer(mbuf* answer, bool overTls);
  // Packets that failed SRTP authentication and were dropped.
  std::uint64_t SrtpRejected() const { return srtp_.Rejected(); }
  // After the answer has gone: the DTLS handshake of a DTLS-SRTP call begins (again, for an
  // offer that asked for a new association). Its failure, later, goes to `onFailure`.
  int StartHandshake();
  void WhenKeyingFails(FailureHandler onFailure) { onFailure_ = std::move(onFailure); }
  // Whether the INVITE came over TLS, for an offer of ours when it had no SDP.
  void SignallingOverTls(bool overTls) { overTls_ = overTls; }
  int Encode(mbuf** description, bool offer);

  // Where the call's audio goes, once negotiated.
  std::optional<RtpTarget> Target() const;
  // In-band tones are looked for only while keys are monitored and the call has no
  // telephone events.
  void MonitorKeys(bool on) { monitorKeys_ = on; }
  Clock::time_point LastReceived() const { return lastReceived_; }
  // Takes what the caller has sent since the last call. The first call takes the socket off
  // the loop: from then on the call's 20 ms send tick reads it, and a call costs one wake-up
  // per period instead of two.
  static void ReceiveWaiting(void* arg);
  // Whether the caller's offer says it sends at all (a caller on hold may not).
  bool CallerSends() const;
  void ResetReceiveClock() { lastReceived_ = Clock::now(); }
  // Where the SDP of the line's calls that ended a moment ago named their RTP. A stream from
  // there that still reaches this call (late, to an RTP port the line chose again) is no
  // source of its keys, unless this call's own SDP names the same place.
  void RefuseSources(std::vector<sa> sources) { refused_ = std::move(sources); }
  // Where this call's SDP names the caller's RTP, once an offer or answer was taken.
  std::optional<sa> NamedSource() const;

 private:
  static void OnDatagram(const sa* src, mbuf* datagram, void* arg);
  static void OnDecrypted(const sa* src, mbuf* packet, void* arg);
  static void OnRtp(const sa* src, const rtp_header* header, mbuf* payload, void* arg);
  int Negotiate();
  bool FromCaller(const sa* src) const;
  void Latch(const sa* src);
  bool Refused(const sa* src) const;
  udp_sock* Socket() const;
  DtlsSrtp& Dtls();
  int AwaitHandshake();
  void ProbeTones(const std::uint8_t* codes, std::size_t size);

  sa bind_;
  sa advertised_;
  sa signalling_;
  enum class Keying { kNone, kSdes, kDtls };
  MediaSecurity security_;
  bool overTls_ = false;      // the last offer came over TLS
  bool offeredKey_ = false;   // our offer carries a key
  bool offeredDtls_ = false;  // ... or DTLS-SRTP
  Keying keyedBy_ = Keying::kNone;
  SrtpSession srtp_;
  SdesKeys sdes_;
  std::unique_ptr<DtlsSrtp> dtls_;
  KeyHandler onKey_;
  FailureHandler onFailure_;
  sdp_session* sdp_ = nullptr;
  sdp_media* media_ = nullptr;
  struct rtp_sock* rtp_ = nullptr;
  InBandKeys tones_;
  DatagramBatch waiting_;
  bool readOnTick_ = false;
  bool negotiated_ = false;
  CallFormats formats_;
  bool monitorKeys_ = false;
  TelephoneEventReceiver events_;
  bool latched_ = false;
  sa source_{};      // where the caller's RTP comes from, once heard
  sa latchedFor_{};  // the address its SDP named then
  Clock::time_point lastReceived_ = Clock::now();
  std::vector<sa> refused_;
};

}  // namespace sipline
