#include "platform/tapi/sip/CallMedia.h"

#include <netinet/in.h>

#include <algorithm>
#include <cerrno>

namespace sipline {

namespace {

// A flood waits for the next tick rather than holding the loop.
constexpr std::size_t kMaxDatagramsPerTick = 64;

}  // namespace

CallMedia::CallMedia(const sa& bind, const sa& advertised, const sa& signalling,
                     MediaSecurity security, KeyHandler onKey)
    : bind_(bind),
      advertised_(advertised),
      signalling_(signalling),
      security_(security),
      onKey_(std::move(onKey)),
      tones_([this](char key) { onKey_(key, DigitPath::kInBand); }) {}

CallMedia::~CallMedia() {
  dtls_.reset();
  srtp_.Stop();
  mem_deref(rtp_);
  mem_deref(media_);
  mem_deref(sdp_);
}

namespace {

// The formats this line takes, in the order it offers them. An offer of RTP/SAVP or of
// DTLS-SRTP decodes too, to be answered or refused for its encryption rather than for its
// formats. The line's own offer is RTP/SAVP where it requires encryption, DTLS-SRTP where
// that is also the only keying it takes.
int AddLocalMedia(sdp_session* sdp, std::uint16_t port, const MediaSecurity& security,
                  sdp_media** media) {
  bool require = security.encryption == MediaEncryption::kRequire;
  bool dtlsOnly = require && !security.sdes && security.dtls != nullptr;
  const char* first = dtlsOnly ? kDtlsProfile : require ? sdp_proto_rtpsavp : sdp_proto_rtpavp;
  int err = sdp_media_add(media, sdp, sdp_media_audio, port, first);
  if (err == 0) {
    err = dtlsOnly  ? sdp_media_set_alt_protos(*media, 4, kDtlsProfile, kDtlsFeedbackProfile,
                                               sdp_proto_rtpsavp, sdp_proto_rtpavp)
          : require ? sdp_media_set_alt_protos(*media, 4, sdp_proto_rtpsavp, sdp_proto_rtpavp,
                                               kDtlsProfile, kDtlsFeedbackProfile)
                    : sdp_media_set_alt_protos(*media, 4, sdp_proto_rtpavp, sdp_proto_rtpsavp,
                                               kDtlsProfile, kDtlsFeedbackProfile);
  }
  if (err == 0) {
    err = sdp_format_add(nullptr, *media, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr,
                         false, nullptr);
  }
  if (err == 0) {
    err = sdp_format_add(nullptr, *media, false, "8", "PCMA", 8000, 1, nullptr, nullptr, nullptr,
                         false, nullptr);
  }
  if (err == 0) {
    err = sdp_format_add(nullptr, *media, false, "101", telev_rtpfmt, 8000, 1, nullptr, nullptr,
                         nullptr, false, "0-15");
  }
  if (err == 0) {
    err = sdp_format_add(nullptr, *media, false, "13", "CN", 8000, 1, nullptr, nullptr, nullptr,
                         false, nullptr);
  }
  if (err == 0) err = sdp_media_set_lattr(*media, true, sdp_attr_ptime, "20");
  return err;
}

// The local formats follow the caller's order once an offer is decoded; the first
// G.711 the caller takes is the call's law. libre matches static formats by payload
// number (they may come without a name) and names them as this side does.
std::optional<CallFormats> Choose(const sdp_media* media) {
  if (sdp_media_rport(media) == 0) return std::nullopt;
  CallFormats chosen;
  const list* formats = sdp_media_format_lst(media, true);
  for (le* entry = list_head(formats); entry != nullptr; entry = entry->next) {
    const auto* format = static_cast<const sdp_format*>(entry->data);
    // An RTP header has seven bits for the number; a larger one would set the marker bit.
    if (!format->sup || format->name == nullptr || format->pt < 0 || format->pt > 127) continue;
    if (chosen.audioPt < 0 &&
        (str_casecmp(format->name, "PCMU") == 0 || str_casecmp(format->name, "PCMA") == 0)) {
      chosen.audioPt = format->pt;
      chosen.law =
          str_casecmp(format->name, "PCMU") == 0 ? callaudio::G711Law::kMu : callaudio::G711Law::kA;
    } else if (chosen.eventPt < 0 && str_casecmp(format->name, telev_rtpfmt) == 0) {
      chosen.eventPt = format->pt;
    } else if (chosen.noisePt < 0 && str_casecmp(format->name, "CN") == 0) {
      chosen.noisePt = format->pt;
    }
  }
  if (chosen.audioPt < 0) return std::nullopt;
  return chosen;
}

// libre refuses a whole offer for a malformed attribute of any of its streams, also of one
// this line declines anyway (an rtpmap without a clock rate on video): the offer is judged
// by its audio, and another stream keeps only what its refusal in the answer needs.
mbuf* JudgedByItsAudio(const mbuf* offer) {
  std::string text(reinterpret_cast<const char*>(mbuf_buf(offer)), mbuf_get_left(offer));
  std::string kept;
  bool audio = true;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    at = end;
    if (line.compare(0, 2, "m=") == 0) audio = line.compare(0, 8, "m=audio ") == 0;
    if (audio || line.compare(0, 2, "a=") != 0) kept += line;
  }
  mbuf* judged = mbuf_alloc(kept.size() + 1);
  if (judged == nullptr) return nullptr;
  (void)mbuf_write_mem(judged, reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size());
  judged->pos = 0;
  return judged;
}

}  // namespace

int CallMedia::Open(std::uint16_t portMin, std::uint16_t portMax) {
  int err = rtp_listen(&rtp_, IPPROTO_UDP, &bind_, portMin, portMax, false, &CallMedia::OnRtp,
                       nullptr, this);
  if (err == 0) err = sdp_session_alloc(&sdp_, &advertised_);
  if (err == 0) err = AddLocalMedia(sdp_, sa_port(rtp_local(rtp_)), security_, &media_);
  if (err == 0) err = tones_.Open();
  return err;
}

// A rejected offer leaves the session as it was (RFC 3264), so each offer is first tried
// on a session of its own; only one this line can take reaches the call's.
// An SDES key is taken only from SDP that came over TLS: over UDP or TCP anyone on the path
// reads it. RTP/SAVP, or a line that requires encryption, then needs one; a best-effort key
// in an RTP/AVP offer (RFC 4568 without SAVP) is otherwise answered in the clear. DTLS-SRTP
// keys never travel in SDP: its offer is taken over any transport. A call keeps the keying
// it began with.
int CallMedia::TakeOffer(mbuf* offer, bool overTls) {
  mbuf* judged = JudgedByItsAudio(offer);
  if (judged == nullptr) return ENOMEM;
  sdp_session* trial = nullptr;
  sdp_media* media = nullptr;
  int err = sdp_session_alloc(&trial, &advertised_);
  if (err == 0) err = AddLocalMedia(trial, 9, security_, &media);
  bool readable = err == 0 && sdp_decode(trial, judged, true) == 0;
  bool acceptable = readable && Choose(media);
  bool dtlsProfile = acceptable && IsDtlsProfile(sdp_media_proto(media));
  bool savp =
      acceptable && (dtlsProfile || str_casecmp(sdp_media_proto(media), sdp_proto_rtpsavp) == 0);
  bool mayKey = acceptable && security_.encryption != MediaEncryption::kOff;
  std::optional<DtlsOffer> dtls;
  SdesKeys probe;
  Keying keying = Keying::kNone;
  if (mayKey && dtlsProfile && security_.dtls != nullptr) {
    dtls = ReadDtlsOffer(media, trial);
    if (dtls) keying = Keying::kDtls;
  } else if (mayKey && !dtlsProfile && overTls && security_.sdes && probe.TakeRemote(media)) {
    keying = Keying::kSdes;
  }
  bool refused = acceptable && (keying == Keying::kNone
                                    ? savp || security_.encryption == MediaEncryption::kRequire ||
                                          keyedBy_ != Keying::kNone
                                    : keyedBy_ != Keying::kNone && keyedBy_ != keying);
  mem_deref(trial);
  if (err == 0 && acceptable && !refused && sdp_decode(sdp_, judged, true) != 0) {
    acceptable = false;
  }
  mem_deref(judged);
  if (err != 0) return err;
  if (!readable) return EBADMSG;
  if (!acceptable) return EPROTO;
  if (refused) return EACCES;
  overTls_ = overTls;
  if (keying != Keying::kSdes) sdp_media_del_lattr(media_, "crypto");
  if (keying == Keying::kSdes) {
    (void)sdes_.TakeRemote(media_);
    err = sdes_.PutLocal(media_, false);
  } else if (keying == Keying::kDtls) {
    Dtls().Take(*dtls);
    err = dtls_->PutLocal(media_, false);
  }
  if (err == 0) err = Negotiate();
  if (err == 0 && keying == Keying::kSdes) err = sdes_.Start(&srtp_, Socket());
  if (err == 0 && keying == Keying::kDtls) err = AwaitHandshake();
  if (err == 0 && keying != Keying::kNone) keyedBy_ = keying;
  return err;
}

DtlsSrtp& CallMedia::Dtls() {
  if (dtls_ == nullptr) {
    dtls_ = std::make_unique<DtlsSrtp>(
        *security_.dtls, &srtp_,
        [this](const sa* src) { return negotiated_ && FromCaller(src) && !Refused(src); },
        [this](const char* why) {
          if (onFailure_) onFailure_(why);
        });
  }
  return *dtls_;
}

// Nothing leaves or is heard until the handshake has keys.
int CallMedia::AwaitHandshake() {
  srtp_.HoldUntilKeyed(&CallMedia::OnDecrypted, this);
  return srtp_.Attach(Socket());
}

int CallMedia::StartHandshake() {
  if (dtls_ == nullptr) return 0;
  return dtls_->Start(Socket(), *sdp_media_raddr(media_));
}

udp_sock* CallMedia::Socket() const { return static_cast<udp_sock*>(rtp_sock(rtp_)); }

int CallMedia::TakeAnswer(mbuf* answer, bool overTls) {
  if (sdp_decode(sdp_, answer, false) != 0) return EPROTO;
  if (offeredDtls_) {
    std::optional<DtlsOffer> dtls;
    if (IsDtlsProfile(sdp_media_proto(media_))) dtls = ReadDtlsOffer(media_, sdp_);
    if (!dtls) return EACCES;
    Dtls().Take(*dtls);
    int err = Negotiate();
    if (err == 0) err = AwaitHandshake();
    if (err == 0) keyedBy_ = Keying::kDtls;
    return err;
  }
  bool keyed = offeredKey_ && overTls && sdes_.TakeRemote(media_);
  if (!keyed && security_.encryption == MediaEncryption::kRequire) return EACCES;
  int err = Negotiate();
  if (err == 0 && keyed) err = sdes_.Start(&srtp_, Socket());
  if (err == 0 && keyed) keyedBy_ = Keying::kSdes;
  return err;
}

// An offer of ours (a call that came without SDP) carries an SDES key, and only over TLS; a
// line that requires encryption and keys by DTLS alone offers DTLS-SRTP (actpass).
int CallMedia::Encode(mbuf** description, bool offer) {
  if (offer && keyedBy_ == Keying::kNone) {
    offeredKey_ = security_.encryption != MediaEncryption::kOff && security_.sdes && overTls_;
    offeredDtls_ = IsDtlsProfile(sdp_media_proto(media_)) && security_.dtls != nullptr;
    if (offeredKey_) {
      if (int err = sdes_.PutLocal(media_, true); err != 0) return err;
    }
    if (offeredDtls_) {
      if (int err = Dtls().PutLocal(media_, true); err != 0) return err;
    }
  }
  return sdp_encode(description, sdp_, offer);
}

int CallMedia::Negotiate() {
  std::optional<CallFormats> chosen = Choose(media_);
  negotiated_ = chosen.has_value();
  formats_ = chosen.value_or(CallFormats{});
  return negotiated_ ? 0 : EPROTO;
}

std::optional<RtpTarget> CallMedia::Target() const {
  if (!negotiated_) return std::nullopt;
  RtpTarget target;
  target.socket = rtp_;
  target.destination = *sdp_media_raddr(media_);
  target.payloadType = static_cast<std::uint8_t>(formats_.audioPt);
  target.law = formats_.law;
  target.noisePayloadType = formats_.noisePt;
  target.receive = &CallMedia::ReceiveWaiting;
  target.receiveArg = const_cast<CallMedia*>(this);
  // A caller that does not listen (sendonly, inactive, or the 0.0.0.0 of a hold) gets nothing.
  // libre keeps the caller's direction as seen from this side: its sendonly is our recvonly.
  if ((sdp_media_rdir(media_) & SDP_SENDONLY) == 0 || !sa_isset(&target.destination, SA_ALL)) {
    sa_init(&target.destination, AF_UNSPEC);
  } else if (const sa* local = rtp_local(rtp_); !sa_is_any(local) &&
                                                sa_af(&target.destination) != sa_af(local) &&
                                                sa_af(&signalling_) == sa_af(local)) {
    // A dual-stack phone may name a guessed address of the other family in its SDP while it
    // calls over this one (linphone does); audio sent there never arrives, and the phone
    // hangs up for lost media. Its SIP came from an address this socket reaches.
    std::uint16_t port = sa_port(&target.destination);
    target.destination = signalling_;
    sa_set_port(&target.destination, port);
  }
  return target;
}

bool CallMedia::CallerSends() const { return (sdp_media_rdir(media_) & SDP_RECVONLY) != 0; }

// Keys and the receive clock listen only to the caller: the address and port its SDP names.
// A caller behind NAT sends from another port, of that address or of the one its SIP came
// from; the first such source is taken as the caller's and held, so a second one, even on
// the caller's own host, is never heard. The port the SDP names is the caller's whenever it
// is heard: a program on the caller's host that sent first cannot keep the caller's own
// packets out, and once that port has been heard it alone is.
bool CallMedia::FromCaller(const sa* src) const {
  const sa* negotiated = sdp_media_raddr(media_);
  if (sa_cmp(src, negotiated, SA_ALL)) return true;
  if (latched_ && sa_cmp(&latchedFor_, negotiated, SA_ALL)) return sa_cmp(src, &source_, SA_ALL);
  return sa_cmp(src, negotiated, SA_ADDR) || sa_cmp(src, &signalling_, SA_ADDR);
}

void CallMedia::Latch(const sa* src) {
  const sa* negotiated = sdp_media_raddr(media_);
  if (latched_ && sa_cmp(&latchedFor_, negotiated, SA_ALL) && !sa_cmp(src, negotiated, SA_ALL)) {
    return;
  }
  latched_ = true;
  source_ = *src;
  latchedFor_ = *negotiated;
}

bool CallMedia::Refused(const sa* src) const {
  if (refused_.empty() || sa_cmp(src, sdp_media_raddr(media_), SA_ALL)) return false;
  return std::any_of(refused_.begin(), refused_.end(),
                     [src](const sa& refused) { return sa_cmp(src, &refused, SA_ALL); });
}

std::optional<sa> CallMedia::NamedSource() const {
  if (!negotiated_) return std::nullopt;
  return *sdp_media_raddr(media_);
}

void CallMedia::OnRtp(const sa* src, const rtp_header* header, mbuf* payload, void* arg) {
  auto* self = static_cast<CallMedia*>(arg);
  if (!self->negotiated_ || !self->FromCaller(src) || self->Refused(src)) return;
  const std::uint8_t* data = mbuf_buf(payload);
  std::size_t size = mbuf_get_left(payload);
  // Padding is not payload. Its last byte counts it, itself included; a count of 0 or
  // beyond the payload makes the packet invalid, and its event no key.
  if (header->pad) {
    std::size_t padding = size > 0 ? data[size - 1] : 0;
    if (padding == 0 || padding > size) return;
    size -= padding;
  }
  self->Latch(src);
  self->lastReceived_ = Clock::now();
  if (self->formats_.eventPt >= 0 && header->pt == self->formats_.eventPt) {
    std::optional<char> key = self->events_.Receive(header->ssrc, header->ts, data, size);
    if (key) self->onKey_(*key, DigitPath::kTelephoneEvent);
  } else if (header->pt == self->formats_.audioPt) {
    self->ProbeTones(data, size);
  }
}

void CallMedia::ReceiveWaiting(void* arg) {
  auto* self = static_cast<CallMedia*>(arg);
  udp_sock* socket = self->Socket();
  if (!self->readOnTick_) {
    if (!self->waiting_.Open()) return;
    udp_thread_detach(socket);
    self->readOnTick_ = true;
  }
  self->waiting_.ReadWaiting(udp_sock_fd(socket, sa_af(&self->bind_)), kMaxDatagramsPerTick,
                             &CallMedia::OnDatagram, self);
}

// What libre's receive path does for an RTP socket without RTCP: a DTLS record (RFC 5764
// by its first byte) to the handshake, the rest decrypted, decoded, handed on.
void CallMedia::OnDatagram(const sa* src, mbuf* datagram, void* arg) {
  auto* self = static_cast<CallMedia*>(arg);
  if (self->dtls_ != nullptr && DtlsSrtp::IsRecord(datagram)) {
    self->dtls_->Receive(src, datagram);
    return;
  }
  if (self->srtp_.Decrypt(src, datagram)) OnDecrypted(src, datagram, self);
}

void CallMedia::OnDecrypted(const sa* src, mbuf* packet, void* arg) {
  auto* self = static_cast<CallMedia*>(arg);
  rtp_header header;
  if (rtp_decode(self->rtp_, packet, &header) == 0) OnRtp(src, &header, packet, self);
}

void CallMedia::ProbeTones(const std::uint8_t* codes, std::size_t size) {
  if (!monitorKeys_ || formats_.eventPt >= 0) return;
  constexpr std::size_t kChunk = 320;
  std::int16_t pcm[kChunk];
  for (std::size_t done = 0; done < size;) {
    std::size_t n = std::min(kChunk, size - done);
    for (std::size_t i = 0; i < n; ++i) {
      pcm[i] = formats_.law == callaudio::G711Law::kMu ? g711_ulaw2pcm(codes[done + i])
                                                       : g711_alaw2pcm(codes[done + i]);
    }
    tones_.Probe(pcm, n);
    done += n;
  }
}

}  // namespace sipline
