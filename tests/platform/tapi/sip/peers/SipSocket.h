#pragma once
// A SIP peer made of raw datagrams on a loopback address of the test's choice (127.0.0.2 is
// another host than 127.0.0.1): for requests no SIP stack would send, and for the exact
// bytes of a forged or malformed one.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace peers {

class SipSocket {
 public:
  explicit SipSocket(const std::string& ip = "127.0.0.1");  // on a port the kernel picks
  // On a port of the suite's blocks, where a SipStreams may listen for TCP beside it.
  SipSocket(const std::string& ip, std::uint16_t port);
  ~SipSocket();
  SipSocket(const SipSocket&) = delete;
  SipSocket& operator=(const SipSocket&) = delete;

  const std::string& Ip() const { return ip_; }
  std::uint16_t Port() const { return port_; }
  // "ip:port", as a Via or Contact names this socket.
  std::string Address() const { return ip_ + ":" + std::to_string(port_); }

  // Sends a message to 127.0.0.1:port as it stands.
  void SendRaw(std::uint16_t port, const std::string& bytes) const;
  // Sends `head` (lines ending in "\n", without Content-Length) and `body`, with CRLF line
  // ends and the body's Content-Length.
  void Send(std::uint16_t port, const std::string& head, const std::string& body = "") const;
  // The next message whose first line starts with `start` ("SIP/2.0 200", "BYE"); what
  // comes before it is dropped. nullopt when none came in time.
  std::optional<std::string> Await(const std::string& start,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The first response of `atLeast` or above, whatever its status; 200: the final one.
  std::optional<std::string> AwaitStatus(int atLeast, std::chrono::milliseconds timeout);
  std::optional<std::string> AwaitFinal(
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return AwaitStatus(200, timeout);
  }

 private:
  std::optional<std::string> Next(std::chrono::steady_clock::time_point deadline);

  std::string ip_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The value of a message's first header of that name (compact forms are not looked for), ""
// when there is none.
std::string HeaderOf(const std::string& message, const std::string& name);
// The status of a response, 0 for a request.
int StatusOf(const std::string& message);
// The tag parameter of a header value.
std::string TagOf(const std::string& headerValue);

}  // namespace peers
