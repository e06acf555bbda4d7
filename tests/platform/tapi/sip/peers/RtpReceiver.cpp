#include "RtpReceiver.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace peers {

RtpReceiver::RtpReceiver() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("RtpReceiver: cannot bind");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread(&RtpReceiver::Run, this);
}

RtpReceiver::~RtpReceiver() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

void RtpReceiver::Run() {
  std::uint8_t buffer[2048];
  while (!stop_) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n =
        ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 12 || (buffer[0] >> 6) != 2) continue;
    RtpPacket packet;
    packet.arrived = std::chrono::steady_clock::now();
    packet.sourcePort = ntohs(from.sin_port);
    packet.marker = (buffer[1] & 0x80) != 0;
    packet.payloadType = buffer[1] & 0x7F;
    packet.sequence = static_cast<std::uint16_t>(buffer[2] << 8 | buffer[3]);
    packet.timestamp = static_cast<std::uint32_t>(buffer[4]) << 24 |
                       static_cast<std::uint32_t>(buffer[5]) << 16 |
                       static_cast<std::uint32_t>(buffer[6]) << 8 | buffer[7];
    packet.ssrc = static_cast<std::uint32_t>(buffer[8]) << 24 |
                  static_cast<std::uint32_t>(buffer[9]) << 16 |
                  static_cast<std::uint32_t>(buffer[10]) << 8 | buffer[11];
    std::size_t header = 12 + 4 * static_cast<std::size_t>(buffer[0] & 0x0F);
    if (static_cast<std::size_t>(n) < header) continue;
    packet.payload.assign(buffer + header, buffer + n);
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(std::move(packet));
    changed_.notify_all();
  }
}

std::vector<RtpPacket> RtpReceiver::Packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_;
}

bool RtpReceiver::WaitFor(const std::function<bool(const std::vector<RtpPacket>&)>& ready,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ready(packets_); });
}

void RtpReceiver::SendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) const {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::vector<std::uint8_t> RtpBytes(std::uint8_t payloadType, bool marker, std::uint16_t sequence,
                                   std::uint32_t timestamp,
                                   const std::vector<std::uint8_t>& payload, std::uint32_t ssrc) {
  std::vector<std::uint8_t> packet(12 + payload.size());
  packet[0] = 0x80;
  packet[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | payloadType);
  packet[2] = static_cast<std::uint8_t>(sequence >> 8);
  packet[3] = static_cast<std::uint8_t>(sequence);
  for (int i = 0; i < 4; ++i) {
    packet[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
    packet[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
  }
  std::copy(payload.begin(), payload.end(), packet.begin() + 12);
  return packet;
}

std::vector<std::uint8_t> TelephoneEvent(int event, bool end, std::uint16_t duration) {
  return {static_cast<std::uint8_t>(event), static_cast<std::uint8_t>(end ? 0x8A : 0x0A),
          static_cast<std::uint8_t>(duration >> 8), static_cast<std::uint8_t>(duration)};
}

std::int16_t DecodeMuLaw(std::uint8_t code) {
  code = static_cast<std::uint8_t>(~code);
  int sign = code & 0x80;
  int exponent = (code >> 4) & 0x07;
  int mantissa = code & 0x0F;
  int magnitude = ((mantissa << 3) + 0x84) << exponent;
  magnitude -= 0x84;
  return static_cast<std::int16_t>(sign ? -magnitude : magnitude);
}

std::int16_t DecodeALaw(std::uint8_t code) {
  code ^= 0x55;
  int sign = code & 0x80;
  int exponent = (code >> 4) & 0x07;
  int mantissa = code & 0x0F;
  int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
  return static_cast<std::int16_t>(sign ? magnitude : -magnitude);
}

}  // namespace peers
