#pragma once
// A SIP peer over TCP, or over TLS with a certificate, made of raw messages on 127.0.0.1: it
// listens on a port for the connections a line opens to it, and opens its own to a line as a
// caller does. Messages are framed by their Content-Length.
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Certificates.h"

namespace peers {

class SipStreams {
 public:
  // Listens on 127.0.0.1:port; over TLS when given a certificate, which every handshake
  // shows (it asks for none and checks none).
  explicit SipStreams(std::uint16_t port, const Certificate* tls = nullptr);
  ~SipStreams();
  SipStreams(const SipStreams&) = delete;
  SipStreams& operator=(const SipStreams&) = delete;

  std::uint16_t Port() const { return port_; }
  // A connection of its own to 127.0.0.1:port, its handshake done; its number, or -1.
  int Connect(std::uint16_t port);
  // The port a connection has on this side.
  std::uint16_t LocalPort(int connection) const;
  // As SipSocket::Send, over a connection.
  void Send(int connection, const std::string& head, const std::string& body = "");

  struct Message {
    int connection;
    bool accepted;  // on a connection the other side opened
    std::string text;
  };
  // The next message on any connection whose first line starts with `start`; what comes
  // before it is dropped.
  std::optional<Message> Await(const std::string& start,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // How many connections the other side has opened.
  std::size_t AcceptedCount() const;

 private:
  struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    bool accepted = false;
    bool open = true;
    std::string buffer;
  };
  void Accept();
  void Read(Connection& connection);
  std::optional<Message> Buffered(const std::string& start);

  std::uint16_t port_;
  int listener_ = -1;
  SSL_CTX* server_ = nullptr;
  SSL_CTX* client_ = nullptr;
  std::vector<Connection> connections_;
};

}  // namespace peers
