#include "platform/tapi/sip/SrtpSession.h"

#include <cerrno>

namespace sipline {

namespace {

// RTCP on the RTP port (rtcp-mux, RFC 5761), told apart by its packet type (SR to PSFB).
bool IsRtcp(const mbuf* packet) {
  return mbuf_get_left(packet) >= 2 && mbuf_buf(packet)[1] >= 200 && mbuf_buf(packet)[1] <= 206;
}

}  // namespace

SrtpSession::~SrtpSession() {
  Stop();
  for (auto& [source, packet] : held_) mem_deref(packet);
  send_ = static_cast<struct srtp*>(mem_deref(send_));
  receive_ = static_cast<struct srtp*>(mem_deref(receive_));
}

void SrtpSession::Stop() { helper_ = static_cast<udp_helper*>(mem_deref(helper_)); }

int SrtpSession::Attach(udp_sock* socket) {
  if (helper_ != nullptr) return 0;
  return udp_register_helper(&helper_, socket, kLayer, &SrtpSession::OnSend,
                             &SrtpSession::OnReceive, this);
}

int SrtpSession::Key(srtp_suite suite, const std::uint8_t* sendKey, std::size_t sendLength,
                     const std::uint8_t* receiveKey, std::size_t receiveLength) {
  struct srtp* send = nullptr;
  struct srtp* receive = nullptr;
  int err = srtp_alloc(&send, suite, sendKey, sendLength, 0);
  if (err == 0) err = srtp_alloc(&receive, suite, receiveKey, receiveLength, 0);
  if (err != 0) {
    mem_deref(send);
    mem_deref(receive);
    return err;
  }
  mem_deref(send_);
  mem_deref(receive_);
  send_ = send;
  receive_ = receive;
  ReleaseHeld();
  return 0;
}

void SrtpSession::Unkey() {
  send_ = static_cast<struct srtp*>(mem_deref(send_));
  receive_ = static_cast<struct srtp*>(mem_deref(receive_));
  rejected_ += held_.size();
  for (auto& [source, packet] : held_) mem_deref(packet);
  held_.clear();
}

bool SrtpSession::Decrypt(const sa* source, mbuf* packet) {
  if (helper_ == nullptr) return true;
  if (receive_ != nullptr) return Open(packet);
  mbuf* copy =
      release_ != nullptr && source != nullptr ? mbuf_alloc(mbuf_get_left(packet)) : nullptr;
  if (copy == nullptr) {
    ++rejected_;
    return false;
  }
  (void)mbuf_write_mem(copy, mbuf_buf(packet), mbuf_get_left(packet));
  copy->pos = 0;
  if (held_.size() == kMaxHeld) {
    mem_deref(held_.front().second);
    held_.pop_front();
    ++rejected_;
  }
  held_.emplace_back(*source, copy);
  return false;
}

void SrtpSession::ReleaseHeld() {
  if (held_.empty()) return;
  std::deque<std::pair<sa, mbuf*>> held;
  held.swap(held_);
  for (auto& [source, packet] : held) {
    if (Open(packet)) release_(&source, packet, releaseArg_);
    mem_deref(packet);
  }
}

// The line reads no RTCP, but an authentic report is no failure.
bool SrtpSession::Open(mbuf* packet) {
  bool authentic =
      IsRtcp(packet) ? srtcp_decrypt(receive_, packet) == 0 : srtp_decrypt(receive_, packet) == 0;
  if (!authentic) ++rejected_;
  return authentic && !IsRtcp(packet);
}

// Without keys nothing is sent: the error stops the packet below this layer.
bool SrtpSession::OnSend(int* err, sa* /*dst*/, mbuf* packet, void* arg) {
  auto* self = static_cast<SrtpSession*>(arg);
  *err = self->send_ != nullptr ? srtp_encrypt(self->send_, packet) : ENOTCONN;
  return *err != 0;
}

bool SrtpSession::OnReceive(sa* src, mbuf* packet, void* arg) {
  return !static_cast<SrtpSession*>(arg)->Decrypt(src, packet);
}

}  // namespace sipline
