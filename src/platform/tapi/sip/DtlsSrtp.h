#pragma once
// DTLS-SRTP (RFC 5763, 5764) for one call: the caller's fingerprint and setup role from its
// offer, ours in the answer, and the handshake on the call's RTP socket (told apart from RTP
// by its first byte), whose keys key the call's SRTP session. The caller's certificate must
// match the fingerprint of its SDP; otherwise, or when the handshake fails or does not finish
// in time, the session gets no keys and the call is told why.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/sip/DtlsIdentity.h"
#include "platform/tapi/sip/Re.h"
#include "platform/tapi/sip/SrtpSession.h"

namespace sipline {

// Media profiles of DTLS-SRTP; the F one adds RTCP feedback, which this line neither sends
// nor needs.
bool IsDtlsProfile(const char* proto);
extern const char kDtlsProfile[];
extern const char kDtlsFeedbackProfile[];

struct DtlsOffer {
  std::vector<std::array<std::uint8_t, 32>> fingerprints;  // SHA-256
  bool weConnect = false;                                  // our role: active (the DTLS client)
  std::string tlsId;                                       // RFC 8842
  bool newConnection = false;
};

// The DTLS attributes of an offer's audio (media level, else session level); nullopt when
// it names no SHA-256 fingerprint or asks for a role this line cannot take (holdconn).
std::optional<DtlsOffer> ReadDtlsOffer(const sdp_media* media, const sdp_session* session);

class DtlsSrtp {
 public:
  static constexpr std::uint32_t kHandshakeSeconds = 10;
  // Whether a packet comes from where the call's caller sends its media.
  using SourceCheck = std::function<bool(const sa* source)>;
  using FailureHandler = std::function<void(const char* why)>;

  DtlsSrtp(const DtlsIdentity& identity, SrtpSession* session, SourceCheck fromCaller,
           FailureHandler failed);
  ~DtlsSrtp();
  DtlsSrtp(const DtlsSrtp&) = delete;
  DtlsSrtp& operator=(const DtlsSrtp&) = delete;

  // The caller's offer, or its answer to ours. A first one, or one with another certificate or a
  // new connection (a new tls-id, or a=connection:new without one), begins a new association at the
  // next Start; any other keeps the one there is.
  void Take(const DtlsOffer& offer);
  // Our fingerprint, role and tls-id on `media`: of an offer of ours (actpass), or of the
  // answer to the offer taken.
  int PutLocal(sdp_media* media, bool offer) const;
  // After the answer has gone: connects to `peer` (active) or waits for the caller's
  // handshake (passive). Nothing to do when the association goes on.
  int Start(udp_sock* socket, const sa& peer);
  // Whether a datagram is a DTLS record (RFC 5764: its first byte is 20 to 63).
  static bool IsRecord(const mbuf* datagram);
  // A DTLS record read off the socket by the line itself.
  void Receive(const sa* source, const mbuf* record);

 private:
  static bool OnDatagram(sa* source, mbuf* datagram, void* arg);
  static void OnConnect(const sa* peer, void* arg);
  static void OnEstablished(void* arg);
  static void OnData(mbuf* data, void* arg);
  static void OnClose(int err, void* arg);
  static void OnTimeout(void* arg);
  void Fail(const char* why);

  const DtlsIdentity& identity_;
  SrtpSession* session_;
  SourceCheck fromCaller_;
  FailureHandler onFailure_;
  DtlsOffer offer_;
  bool taken_ = false;
  bool renew_ = false;  // the next Start begins an association
  std::string tlsId_;   // ours, for the association
  dtls_sock* socket_ = nullptr;
  udp_helper* demux_ = nullptr;
  tls_conn* connection_ = nullptr;
  tmr timer_{};
  bool established_ = false;
  bool failed_ = false;
  bool peerAnswered_ = false;  // a record came from where we connected to
};

}  // namespace sipline
