#pragma once
// A loopback UDP port that keeps every RTP packet it gets, for tests to look at what a line
// sent: sequence numbers, timestamps, marker bits, payloads, arrival times.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace peers {

struct RtpPacket {
  std::chrono::steady_clock::time_point arrived;
  std::uint16_t sourcePort = 0;
  bool marker = false;
  std::uint8_t payloadType = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::vector<std::uint8_t> payload;
};

class RtpReceiver {
 public:
  RtpReceiver();  // binds a free port on 127.0.0.1
  ~RtpReceiver();
  RtpReceiver(const RtpReceiver&) = delete;
  RtpReceiver& operator=(const RtpReceiver&) = delete;

  std::uint16_t Port() const { return port_; }
  std::vector<RtpPacket> Packets() const;
  bool WaitFor(const std::function<bool(const std::vector<RtpPacket>&)>& ready,
               std::chrono::milliseconds timeout) const;
  // Sends raw bytes from this port to 127.0.0.1:port (for hostile packets).
  void SendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) const;

 private:
  void Run();

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RtpPacket> packets_;
  std::thread thread_;
};

// RTP made by hand (version 2, no CSRC), for tests that play a caller packet by packet.
std::vector<std::uint8_t> RtpBytes(std::uint8_t payloadType, bool marker, std::uint16_t sequence,
                                   std::uint32_t timestamp,
                                   const std::vector<std::uint8_t>& payload,
                                   std::uint32_t ssrc = 0x51525354);
// The RFC 4733 payload of `event` (0-15 for the keys), its end bit and duration.
std::vector<std::uint8_t> TelephoneEvent(int event, bool end, std::uint16_t duration = 800);

// G.711 as the standard defines it, to check what a line encoded.
std::int16_t DecodeMuLaw(std::uint8_t code);
std::int16_t DecodeALaw(std::uint8_t code);

}  // namespace peers
