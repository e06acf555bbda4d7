#include "SipStreams.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "FreePort.h"
#include "SipSocket.h"

namespace peers {

namespace {

// A handshake or read that never comes must not hang the test.
void LimitWaits(int fd) {
  timeval limit{5, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// The length of the first whole message in `buffer`, 0 while it is incomplete.
std::size_t WholeMessage(const std::string& buffer) {
  std::size_t head = buffer.find("\r\n\r\n");
  if (head == std::string::npos) return 0;
  std::size_t length = static_cast<std::size_t>(
      std::atoi(HeaderOf(buffer.substr(0, head + 2), "Content-Length").c_str()));
  std::size_t whole = head + 4 + length;
  return buffer.size() >= whole ? whole : 0;
}

}  // namespace

SipStreams::SipStreams(std::uint16_t port, const Certificate* tls) : port_(port) {
  if (tls != nullptr) {
    server_ = SSL_CTX_new(TLS_server_method());
    client_ = SSL_CTX_new(TLS_client_method());
    if (server_ == nullptr || client_ == nullptr ||
        SSL_CTX_use_certificate_chain_file(server_, tls->certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(server_, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("SipStreams: cannot take the certificate " + tls->certificate);
    }
    SSL_CTX_set_verify(client_, SSL_VERIFY_NONE, nullptr);
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  (void)::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = Loopback(port);
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0) {
    throw std::runtime_error("SipStreams: cannot listen on port " + std::to_string(port));
  }
}

SipStreams::~SipStreams() {
  for (Connection& connection : connections_) {
    if (connection.ssl != nullptr) SSL_free(connection.ssl);
    ::close(connection.fd);
  }
  ::close(listener_);
  SSL_CTX_free(server_);
  SSL_CTX_free(client_);
}

int SipStreams::Connect(std::uint16_t port) {
  Connection connection;
  connection.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(port);
  if (connection.fd < 0 ||
      ::connect(connection.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (connection.fd >= 0) ::close(connection.fd);
    return -1;
  }
  LimitWaits(connection.fd);
  if (client_ != nullptr) {
    connection.ssl = SSL_new(client_);
    SSL_set_fd(connection.ssl, connection.fd);
    if (SSL_connect(connection.ssl) != 1) {
      SSL_free(connection.ssl);
      ::close(connection.fd);
      return -1;
    }
  }
  connections_.push_back(std::move(connection));
  return static_cast<int>(connections_.size()) - 1;
}

std::uint16_t SipStreams::LocalPort(int connection) const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(connections_.at(static_cast<std::size_t>(connection)).fd,
                reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

void SipStreams::Send(int connection, const std::string& head, const std::string& body) {
  std::string text;
  for (char c : head) {
    if (c == '\n') text += '\r';
    text += c;
  }
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  Connection& to = connections_.at(static_cast<std::size_t>(connection));
  if (to.ssl != nullptr) {
    (void)SSL_write(to.ssl, text.data(), static_cast<int>(text.size()));
  } else {
    (void)::send(to.fd, text.data(), text.size(), MSG_NOSIGNAL);
  }
}

void SipStreams::Accept() {
  Connection connection;
  connection.fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection.fd < 0) return;
  LimitWaits(connection.fd);
  connection.accepted = true;
  if (server_ != nullptr) {
    connection.ssl = SSL_new(server_);
    SSL_set_fd(connection.ssl, connection.fd);
    if (SSL_accept(connection.ssl) != 1) connection.open = false;
  }
  connections_.push_back(std::move(connection));
}

void SipStreams::Read(Connection& connection) {
  char chunk[16384];
  long n = connection.ssl != nullptr ? SSL_read(connection.ssl, chunk, sizeof chunk)
                                     : ::recv(connection.fd, chunk, sizeof chunk, 0);
  if (n <= 0) {
    connection.open = false;
    return;
  }
  connection.buffer.append(chunk, static_cast<std::size_t>(n));
}

std::optional<SipStreams::Message> SipStreams::Buffered(const std::string& start) {
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    Connection& connection = connections_[i];
    while (true) {
      while (connection.buffer.compare(0, 2, "\r\n") == 0) connection.buffer.erase(0, 2);
      std::size_t whole = WholeMessage(connection.buffer);
      if (whole == 0) break;
      std::string text = connection.buffer.substr(0, whole);
      connection.buffer.erase(0, whole);
      if (text.compare(0, start.size(), start) == 0) {
        return Message{static_cast<int>(i), connection.accepted, text};
      }
    }
  }
  return std::nullopt;
}

std::optional<SipStreams::Message> SipStreams::Await(const std::string& start,
                                                     std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (std::optional<Message> message = Buffered(start)) return message;
    for (Connection& connection : connections_) {
      while (connection.open && connection.ssl != nullptr && SSL_pending(connection.ssl) > 0) {
        Read(connection);
      }
    }
    if (std::optional<Message> message = Buffered(start)) return message;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::vector<pollfd> waiting{{listener_, POLLIN, 0}};
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if (!connections_[i].open) continue;
      waiting.push_back({connections_[i].fd, POLLIN, 0});
      which.push_back(i);
    }
    if (::poll(waiting.data(), waiting.size(), static_cast<int>(left.count())) <= 0) continue;
    for (std::size_t i = 1; i < waiting.size(); ++i) {
      if (waiting[i].revents != 0) Read(connections_[which[i - 1]]);
    }
    if (waiting[0].revents != 0) Accept();
  }
}

std::size_t SipStreams::AcceptedCount() const {
  std::size_t count = 0;
  for (const Connection& connection : connections_) count += connection.accepted ? 1 : 0;
  return count;
}

}  // namespace peers
