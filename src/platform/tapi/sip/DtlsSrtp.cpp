#include "platform/tapi/sip/DtlsSrtp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace sipline {

const char kDtlsProfile[] = "UDP/TLS/RTP/SAVP";
const char kDtlsFeedbackProfile[] = "UDP/TLS/RTP/SAVPF";

bool IsDtlsProfile(const char* proto) {
  return proto != nullptr &&
         (str_casecmp(proto, kDtlsProfile) == 0 || str_casecmp(proto, kDtlsFeedbackProfile) == 0);
}

namespace {

constexpr std::size_t kKeyAndSalt = 30;  // AES-128 key and its 14-byte salt
// Below libre's DTLS, which would take a record only from the exact place it connected to.
constexpr int kDemuxLayer = SrtpSession::kDtlsLayer - 1;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "sha-256 AB:CD:..." (RFC 8122): 32 bytes in hex, colon between each.
std::optional<std::array<std::uint8_t, 32>> ParseFingerprint(const char* value) {
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  constexpr std::size_t kHash = 8;  // "sha-256 "
  if (text.size() != kHash + 32 * 3 - 1 ||
      str_casecmp(text.substr(0, kHash).c_str(), "sha-256 ") != 0) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 32> digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    std::size_t at = kHash + i * 3;
    int high = HexDigit(text[at]);
    int low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0 || (i + 1 < digest.size() && text[at + 2] != ':')) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

bool CollectFingerprint(const char* /*name*/, const char* value, void* arg) {
  if (auto digest = ParseFingerprint(value)) {
    static_cast<DtlsOffer*>(arg)->fingerprints.push_back(*digest);
  }
  return false;
}

std::string RandomTlsId() {
  std::uint8_t bytes[16];
  rand_bytes(bytes, sizeof bytes);
  std::string id;
  for (std::uint8_t byte : bytes) {
    id += "0123456789abcdef"[byte >> 4];
    id += "0123456789abcdef"[byte & 15];
  }
  return id;
}

}  // namespace

std::optional<DtlsOffer> ReadDtlsOffer(const sdp_media* media, const sdp_session* session) {
  DtlsOffer offer;
  (void)sdp_media_rattr_apply(media, "fingerprint", &CollectFingerprint, &offer);
  if (offer.fingerprints.empty()) {
    (void)sdp_session_rattr_apply(session, "fingerprint", &CollectFingerprint, &offer);
  }
  if (offer.fingerprints.empty()) return std::nullopt;
  // RFC 8842: to actpass the answerer is active, and so it is to passive; an offer without
  // the attribute is active (RFC 4145).
  const char* setup = sdp_media_session_rattr(media, session, "setup");
  if (setup == nullptr || str_casecmp(setup, "active") == 0) {
    offer.weConnect = false;
  } else if (str_casecmp(setup, "actpass") == 0 || str_casecmp(setup, "passive") == 0) {
    offer.weConnect = true;
  } else {
    return std::nullopt;
  }
  if (const char* id = sdp_media_rattr(media, "tls-id")) offer.tlsId = id;
  const char* connection = sdp_media_session_rattr(media, session, "connection");
  offer.newConnection = connection != nullptr && str_casecmp(connection, "new") == 0;
  return offer;
}

DtlsSrtp::DtlsSrtp(const DtlsIdentity& identity, SrtpSession* session, SourceCheck fromCaller,
                   FailureHandler failed)
    : identity_(identity),
      session_(session),
      fromCaller_(std::move(fromCaller)),
      onFailure_(std::move(failed)),
      tlsId_(RandomTlsId()) {
  tmr_init(&timer_);
}

DtlsSrtp::~DtlsSrtp() {
  tmr_cancel(&timer_);
  mem_deref(demux_);
  mem_deref(connection_);
  mem_deref(socket_);
}

void DtlsSrtp::Take(const DtlsOffer& offer) {
  bool renews = !taken_ || offer.fingerprints != offer_.fingerprints ||
                (offer.tlsId.empty() ? offer.newConnection : offer.tlsId != offer_.tlsId);
  if (!renews) return;
  if (taken_) tlsId_ = RandomTlsId();
  offer_ = offer;
  taken_ = true;
  renew_ = true;
}

int DtlsSrtp::PutLocal(sdp_media* media, bool offer) const {
  sdp_media_del_lattr(media, "fingerprint");
  sdp_media_del_lattr(media, "setup");
  sdp_media_del_lattr(media, "tls-id");
  int err = sdp_media_set_lattr(media, true, "fingerprint", "sha-256 %s",
                                identity_.Fingerprint().c_str());
  if (err == 0) {
    err = sdp_media_set_lattr(media, true, "setup",
                              offer              ? "actpass"
                              : offer_.weConnect ? "active"
                                                 : "passive");
  }
  if (err == 0 && (offer || !offer_.tlsId.empty())) {
    err = sdp_media_set_lattr(media, true, "tls-id", "%s", tlsId_.c_str());
  }
  return err;
}

int DtlsSrtp::Start(udp_sock* socket, const sa& peer) {
  if (!renew_) return 0;
  renew_ = false;
  established_ = false;
  failed_ = false;
  peerAnswered_ = false;
  connection_ = static_cast<tls_conn*>(mem_deref(connection_));
  session_->Unkey();
  int err = session_->Attach(socket);
  if (err == 0 && socket_ == nullptr) {
    err = dtls_listen(&socket_, nullptr, socket, 4, SrtpSession::kDtlsLayer, &DtlsSrtp::OnConnect,
                      this);
  }
  if (err == 0 && demux_ == nullptr) {
    err = udp_register_helper(&demux_, socket, kDemuxLayer, nullptr, &DtlsSrtp::OnDatagram, this);
  }
  if (err == 0 && offer_.weConnect) {
    err = dtls_connect(&connection_, identity_.Context(), socket_, &peer, &DtlsSrtp::OnEstablished,
                       &DtlsSrtp::OnData, &DtlsSrtp::OnClose, this);
  }
  if (err != 0) return err;
  tmr_start(&timer_, kHandshakeSeconds * 1000, &DtlsSrtp::OnTimeout, this);
  return 0;
}

bool DtlsSrtp::IsRecord(const mbuf* datagram) {
  if (mbuf_get_left(datagram) == 0) return false;
  std::uint8_t first = mbuf_buf(datagram)[0];
  return first >= 20 && first <= 63;
}

bool DtlsSrtp::OnDatagram(sa* source, mbuf* datagram, void* arg) {
  if (!IsRecord(datagram)) return false;
  static_cast<DtlsSrtp*>(arg)->Receive(source, datagram);
  return true;
}

// A caller whose SDP names another address of its host (baresip names its LAN address and
// sends from loopback) answers our handshake from where its SIP came from: the association
// moves there, as the audio's source does, until the place it is at has answered.
void DtlsSrtp::Receive(const sa* source, const mbuf* record) {
  if (socket_ == nullptr) return;
  if (offer_.weConnect && connection_ != nullptr && !established_ && !failed_) {
    if (sa_cmp(source, dtls_peer(connection_), SA_ALL)) {
      peerAnswered_ = true;
    } else if (!peerAnswered_ && fromCaller_(source)) {
      dtls_set_peer(connection_, source);
      peerAnswered_ = true;
    }
  }
  // libre reads the handshake's data back into the buffer it was given, growing it.
  mbuf* copy = mbuf_alloc(mbuf_get_left(record));
  if (copy == nullptr) return;
  (void)mbuf_write_mem(copy, mbuf_buf(record), mbuf_get_left(record));
  copy->pos = 0;
  dtls_recv_packet(socket_, source, copy);
  mem_deref(copy);
}

// A handshake of anyone but the caller, a second one, or one while we connect, is not taken.
void DtlsSrtp::OnConnect(const sa* peer, void* arg) {
  auto* self = static_cast<DtlsSrtp*>(arg);
  if (self->connection_ != nullptr || self->offer_.weConnect || self->failed_ ||
      !self->fromCaller_(peer)) {
    return;
  }
  if (dtls_accept(&self->connection_, self->identity_.Context(), self->socket_,
                  &DtlsSrtp::OnEstablished, &DtlsSrtp::OnData, &DtlsSrtp::OnClose, self) != 0) {
    self->connection_ = nullptr;
    self->Fail("the DTLS handshake failed");
  }
}

void DtlsSrtp::OnEstablished(void* arg) {
  auto* self = static_cast<DtlsSrtp*>(arg);
  if (self->failed_ || self->connection_ == nullptr) return;
  tmr_cancel(&self->timer_);
  std::array<std::uint8_t, 32> shown{};
  if (tls_peer_fingerprint(self->connection_, TLS_FINGERPRINT_SHA256, shown.data(), shown.size()) !=
          0 ||
      std::find(self->offer_.fingerprints.begin(), self->offer_.fingerprints.end(), shown) ==
          self->offer_.fingerprints.end()) {
    self->Fail("the caller's DTLS certificate does not match the fingerprint of its SDP");
    return;
  }
  srtp_suite suite{};
  std::uint8_t client[kKeyAndSalt];
  std::uint8_t server[kKeyAndSalt];
  int err =
      tls_srtp_keyinfo(self->connection_, &suite, client, sizeof client, server, sizeof server);
  if (err == 0) {
    bool weConnected = self->offer_.weConnect;
    err = self->session_->Key(suite, weConnected ? client : server, kKeyAndSalt,
                              weConnected ? server : client, kKeyAndSalt);
  }
  std::memset(client, 0, sizeof client);
  std::memset(server, 0, sizeof server);
  if (err != 0) {
    self->Fail("the DTLS handshake agreed on no SRTP profile this line keys");
    return;
  }
  self->established_ = true;
}

// No data goes over the association; SRTP has its keys.
void DtlsSrtp::OnData(mbuf* /*data*/, void* /*arg*/) {}

// Once keyed, the caller's closing the association (as it hangs up) leaves the keys be.
void DtlsSrtp::OnClose(int /*err*/, void* arg) {
  auto* self = static_cast<DtlsSrtp*>(arg);
  if (!self->established_) self->Fail("the DTLS handshake failed");
}

void DtlsSrtp::OnTimeout(void* arg) {
  static const std::string why =
      "the DTLS handshake did not finish within " + std::to_string(kHandshakeSeconds) + " s";
  static_cast<DtlsSrtp*>(arg)->Fail(why.c_str());
}

void DtlsSrtp::Fail(const char* why) {
  if (failed_) return;
  failed_ = true;
  tmr_cancel(&timer_);
  session_->Unkey();
  onFailure_(why);
}

}  // namespace sipline
