#include "SipSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace peers {

SipSocket::SipSocket(const std::string& ip) : SipSocket(ip, 0) {}

SipSocket::SipSocket(const std::string& ip, std::uint16_t port) : ip_(ip) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (fd_ < 0 || ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("SipSocket: cannot bind " + ip);
  }
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

SipSocket::~SipSocket() { ::close(fd_); }

void SipSocket::SendRaw(std::uint16_t port, const std::string& bytes) const {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void SipSocket::Send(std::uint16_t port, const std::string& head, const std::string& body) const {
  std::string text;
  for (char c : head) {
    if (c == '\n') text += '\r';
    text += c;
  }
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  SendRaw(port, text);
}

std::optional<std::string> SipSocket::Next(std::chrono::steady_clock::time_point deadline) {
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> SipSocket::Await(const std::string& start,
                                            std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::optional<std::string> message = Next(deadline)) {
    if (message->compare(0, start.size(), start) == 0) return message;
  }
  return std::nullopt;
}

std::optional<std::string> SipSocket::AwaitStatus(int atLeast, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::optional<std::string> message = Next(deadline)) {
    if (StatusOf(*message) >= atLeast) return message;
  }
  return std::nullopt;
}

std::string HeaderOf(const std::string& message, const std::string& name) {
  std::size_t line = message.find("\r\n");
  while (line != std::string::npos && line + 2 < message.size()) {
    std::size_t start = line + 2;
    std::size_t end = message.find("\r\n", start);
    if (end == start) break;  // the blank line before the body
    std::string text = message.substr(start, end - start);
    std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
      std::string key = text.substr(0, colon);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      if (::strcasecmp(key.c_str(), name.c_str()) == 0) {
        std::size_t value = text.find_first_not_of(' ', colon + 1);
        return value == std::string::npos ? "" : text.substr(value);
      }
    }
    line = end;
  }
  return {};
}

int StatusOf(const std::string& message) {
  if (message.compare(0, 8, "SIP/2.0 ") != 0) return 0;
  return std::atoi(message.c_str() + 8);
}

std::string TagOf(const std::string& headerValue) {
  std::size_t tag = headerValue.find(";tag=");
  if (tag == std::string::npos) return {};
  std::size_t start = tag + 5;
  return headerValue.substr(start, headerValue.find_first_of(";> ", start) - start);
}

}  // namespace peers
