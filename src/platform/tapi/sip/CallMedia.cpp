#include "platform/tapi/sip/CallMedia.h"

#include <netinet/in.h>

#include <algorithm>
#include <cerrno>

namespace sipline {

CallMedia::CallMedia(const sa& bind, const sa& advertised, const sa& signalling, KeyHandler onKey)
    : bind_(bind),
      advertised_(advertised),
      signalling_(signalling),
      onKey_(std::move(onKey)),
      tones_([this](char key) { onKey_(key, DigitPath::kInBand); }) {}

CallMedia::~CallMedia() {
  mem_deref(rtp_);
  mem_deref(media_);
  mem_deref(sdp_);
}

int CallMedia::Open(std::uint16_t portMin, std::uint16_t portMax) {
  int err = rtp_listen(&rtp_, IPPROTO_UDP, &bind_, portMin, portMax, false, &CallMedia::OnRtp,
                       nullptr, this);
  if (err == 0) err = sdp_session_alloc(&sdp_, &advertised_);
  if (err == 0) {
    err = sdp_media_add(&media_, sdp_, sdp_media_audio, sa_port(rtp_local(rtp_)), sdp_proto_rtpavp);
  }
  if (err == 0) {
    err = sdp_format_add(nullptr, media_, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr,
                         false, nullptr);
  }
  if (err == 0) {
    err = sdp_format_add(nullptr, media_, false, "8", "PCMA", 8000, 1, nullptr, nullptr, nullptr,
                         false, nullptr);
  }
  if (err == 0) {
    err = sdp_format_add(nullptr, media_, false, "101", telev_rtpfmt, 8000, 1, nullptr, nullptr,
                         nullptr, false, "0-15");
  }
  if (err == 0) err = sdp_media_set_lattr(media_, true, sdp_attr_ptime, "20");
  if (err == 0) err = tones_.Open();
  return err;
}

int CallMedia::TakeOffer(mbuf* offer) {
  int err = sdp_decode(sdp_, offer, true);
  if (err != 0) return EPROTO;
  return Negotiate();
}

int CallMedia::TakeAnswer(mbuf* answer) {
  int err = sdp_decode(sdp_, answer, false);
  if (err != 0) return EPROTO;
  return Negotiate();
}

int CallMedia::Encode(mbuf** description, bool offer) {
  return sdp_encode(description, sdp_, offer);
}

// The local formats follow the caller's order once an offer is decoded; the first
// G.711 the caller takes is the call's law. Formats are matched by payload number, and a
// static one may come without a name.
int CallMedia::Negotiate() {
  negotiated_ = false;
  audioPt_ = -1;
  eventPt_ = -1;
  if (sdp_media_rport(media_) == 0) return EPROTO;
  const list* formats = sdp_media_format_lst(media_, true);
  for (le* entry = list_head(formats); entry != nullptr; entry = entry->next) {
    const auto* format = static_cast<const sdp_format*>(entry->data);
    if (!format->sup) continue;
    if (audioPt_ < 0 && (format->pt == 0 || format->pt == 8)) {
      audioPt_ = format->pt;
      law_ = format->pt == 0 ? G711Law::kMu : G711Law::kA;
    } else if (eventPt_ < 0 && format->name != nullptr &&
               str_casecmp(format->name, telev_rtpfmt) == 0) {
      eventPt_ = format->pt;
    }
  }
  if (audioPt_ < 0) return EPROTO;
  negotiated_ = true;
  return 0;
}

std::optional<RtpTarget> CallMedia::Target() const {
  if (!negotiated_) return std::nullopt;
  RtpTarget target;
  target.socket = rtp_;
  target.destination = *sdp_media_raddr(media_);
  target.payloadType = static_cast<std::uint8_t>(audioPt_);
  target.law = law_;
  // A caller that does not listen (sendonly, inactive, or the 0.0.0.0 of a hold) gets nothing.
  if ((sdp_media_rdir(media_) & SDP_RECVONLY) == 0 || !sa_isset(&target.destination, SA_ALL)) {
    sa_init(&target.destination, AF_UNSPEC);
  }
  return target;
}

// Keys and the receive clock listen only to the caller: the address and port its SDP names.
// A caller behind NAT sends from another port, of that address or of the one its SIP came
// from; the first such source is taken as the caller's. Whichever source is heard first is
// held until the caller's SDP names another place, so a second sender, even one on the
// caller's own host, is never heard.
bool CallMedia::FromCaller(const sa* src) const {
  const sa* negotiated = sdp_media_raddr(media_);
  if (latched_ && sa_cmp(&latchedFor_, negotiated, SA_ALL)) return sa_cmp(src, &source_, SA_ALL);
  return sa_cmp(src, negotiated, SA_ADDR) || sa_cmp(src, &signalling_, SA_ADDR);
}

void CallMedia::Latch(const sa* src) {
  const sa* negotiated = sdp_media_raddr(media_);
  if (latched_ && sa_cmp(&latchedFor_, negotiated, SA_ALL)) return;
  latched_ = true;
  source_ = *src;
  latchedFor_ = *negotiated;
}

void CallMedia::OnRtp(const sa* src, const rtp_header* header, mbuf* payload, void* arg) {
  auto* self = static_cast<CallMedia*>(arg);
  if (!self->negotiated_ || !self->FromCaller(src)) return;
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
  if (self->eventPt_ >= 0 && header->pt == self->eventPt_) {
    std::optional<char> key = self->events_.Receive(header->ts, data, size);
    if (key) self->onKey_(*key, DigitPath::kTelephoneEvent);
  } else if (header->pt == self->audioPt_) {
    self->ProbeTones(data, size);
  }
}

void CallMedia::ProbeTones(const std::uint8_t* codes, std::size_t size) {
  if (!monitorKeys_ || eventPt_ >= 0) return;
  constexpr std::size_t kChunk = 320;
  std::int16_t pcm[kChunk];
  for (std::size_t done = 0; done < size;) {
    std::size_t n = std::min(kChunk, size - done);
    for (std::size_t i = 0; i < n; ++i) {
      pcm[i] =
          law_ == G711Law::kMu ? g711_ulaw2pcm(codes[done + i]) : g711_alaw2pcm(codes[done + i]);
    }
    tones_.Probe(pcm, n);
    done += n;
  }
}

}  // namespace sipline
