#pragma once
// SRTP (RFC 3711) on one call's RTP socket, whoever keyed it (SDES or a DTLS handshake).
// From the moment it is attached, nothing leaves the socket in the clear and nothing received
// is heard unless it authenticates with the caller's key; until keys come, nothing leaves at
// all and nothing received is heard. A packet dropped is counted.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "platform/tapi/sip/Re.h"

namespace sipline {

class SrtpSession {
 public:
  // Under the RTP helpers of libre's own (none on these sockets), above the socket and above
  // DTLS, whose records must pass it untouched both ways.
  static constexpr int kLayer = 10;
  static constexpr int kDtlsLayer = kLayer - 1;

  SrtpSession() = default;
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  int Attach(udp_sock* socket);
  // Our key and salt for what we send, the caller's for what we receive.
  int Key(srtp_suite suite, const std::uint8_t* sendKey, std::size_t sendLength,
          const std::uint8_t* receiveKey, std::size_t receiveLength);
  // Until the next Key: a new handshake is on its way. Packets held for keys that did not
  // come are dropped.
  void Unkey();
  // Packets that come before the keys wait for them, up to kMaxHeld (the oldest go first):
  // the caller may send as soon as its side of a handshake is done, and its first packets,
  // a press among them, may overtake the handshake's last flight. Once keyed, each is
  // decrypted and handed to `handler`, ahead of anything received later; one that fails is
  // dropped.
  static constexpr std::size_t kMaxHeld = 64;
  using Handler = void (*)(const sa* source, mbuf* packet, void* arg);
  void HoldUntilKeyed(Handler handler, void* arg) {
    release_ = handler;
    releaseArg_ = arg;
  }
  bool Keyed() const { return receive_ != nullptr; }
  // Takes the helper off the socket, before the socket goes (it frees the helpers it has).
  void Stop();
  // For a packet read off the socket by the line itself: false when it is not to be heard
  // (now: it may be held for keys). A socket without the session hears everything.
  bool Decrypt(const sa* source, mbuf* packet);
  // Packets dropped, and those still waiting for keys.
  std::uint64_t Rejected() const { return rejected_ + held_.size(); }

 private:
  static bool OnSend(int* err, sa* dst, mbuf* packet, void* arg);
  static bool OnReceive(sa* src, mbuf* packet, void* arg);
  void ReleaseHeld();
  // Decrypts a packet received with keys: whether it is RTP to hear. One that fails is
  // counted.
  bool Open(mbuf* packet);

  struct srtp* send_ = nullptr;
  struct srtp* receive_ = nullptr;
  udp_helper* helper_ = nullptr;
  std::uint64_t rejected_ = 0;
  Handler release_ = nullptr;
  void* releaseArg_ = nullptr;
  std::deque<std::pair<sa, mbuf*>> held_;
};

}  // namespace sipline
