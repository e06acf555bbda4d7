#pragma once
// A caller's end of DTLS-SRTP (RFC 5763/5764) on a loopback UDP port, made with OpenSSL: a
// self-signed certificate whose fingerprint its SDP names (or, to play an impostor, another
// one than it shows), the handshake as client or server on the port it sends its RTP from,
// and the SRTP keys the handshake yields. Every datagram is read by hand, so a test can see
// what the line sent before the keys were there, and send what it likes between flights.
// 127.0.0.2 is another host than 127.0.0.1.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

namespace peers {

class DtlsPeer {
 public:
  enum class Kind {
    kHonest,
    kImpostor,  // the certificate it shows is not the one Fingerprint() names
    kNoSrtp,    // its handshake offers or takes no SRTP profile
  };
  explicit DtlsPeer(Kind kind = Kind::kHonest, const std::string& ip = "127.0.0.1");
  ~DtlsPeer();
  DtlsPeer(const DtlsPeer&) = delete;
  DtlsPeer& operator=(const DtlsPeer&) = delete;

  bool Made() const { return ssl_ != nullptr; }
  std::uint16_t Port() const { return port_; }
  // "AB:CD:...", as a=fingerprint:sha-256 names it.
  std::string Fingerprint() const { return fingerprint_; }

  // The handshake with 127.0.0.1:linePort, as DTLS client or server, until it is done, it
  // fails, or the time is up. `betweenFlights` runs after each flight this end sends.
  bool Handshake(bool client, std::uint16_t linePort, std::chrono::milliseconds timeout,
                 const std::function<void()>& betweenFlights = {});
  // As server: the handshake done on this side, its last flight not yet sent, as when the
  // network delays or loses it; SendLastFlight sends it.
  bool HandshakeHoldingTheLastFlight(std::uint16_t linePort, std::chrono::milliseconds timeout);
  void SendLastFlight() { Flush(); }
  // The SHA-256 fingerprint of the line's certificate, once the handshake is done.
  std::string LineFingerprint() const { return lineFingerprint_; }
  // SRTP master key and salt (30 bytes) of each direction, once the handshake is done.
  const std::vector<std::uint8_t>& SendKey() const { return sendKey_; }
  const std::vector<std::uint8_t>& ReceiveKey() const { return receiveKey_; }
  // Datagrams that came during the handshake and were not DTLS.
  std::size_t OthersDuringHandshake() const { return others_; }

  void Send(const std::vector<std::uint8_t>& datagram) const;
  // The next datagram that is not DTLS, nullopt when none came in time.
  std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds timeout);
  // DTLS records Receive passed over: a handshake the line began again.
  std::size_t RecordsAfterHandshake() const { return records_; }

 private:
  bool Flush();
  bool Run(bool client, std::uint16_t linePort, std::chrono::milliseconds timeout,
           const std::function<void()>& betweenFlights, bool holdLast);

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t linePort_ = 0;
  std::string fingerprint_;
  std::string lineFingerprint_;
  ::ssl_ctx_st* context_ = nullptr;
  ::ssl_st* ssl_ = nullptr;
  std::vector<std::uint8_t> sendKey_;
  std::vector<std::uint8_t> receiveKey_;
  std::size_t others_ = 0;
  std::size_t records_ = 0;
};

}  // namespace peers
