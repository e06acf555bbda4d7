#include "resultspage/Connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace resultspage {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 4096;
// After a refusal the client's remaining bytes are read and dropped for a moment, so that
// closing does not reset the connection before the client has read the answer.
constexpr std::chrono::milliseconds kLinger{1000};
constexpr std::size_t kLingerBytes = 1024 * 1024;

}  // namespace

Connection::Connection(int fd, std::string peerAddress, int peerPort)
    : fd_(fd), peerAddress_(std::move(peerAddress)), peerPort_(peerPort) {
  received_.reserve(kMaxHeadBytes);
}

short Connection::WaitFor(short events, Clock::time_point deadline) const {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    pollfd watched{fd_, events, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return watched.revents;
    if (ready < 0 && errno != EINTR) return POLLERR;
  }
}

Connection::Head Connection::ReadHead(std::chrono::milliseconds idle) {
  scanner_ = RequestHeadScanner();
  headEnd_ = readTo_ = 0;
  bool started = !received_.empty();
  Clock::time_point deadline = Clock::now() + (started ? kHeadTimeout : idle);
  for (;;) {
    switch (scanner_.Scan(received_)) {
      case RequestHeadScanner::State::kComplete:
        headEnd_ = scanner_.Length();
        return Head::kReady;
      case RequestHeadScanner::State::kTooLarge:
        return Head::kTooLarge;
      case RequestHeadScanner::State::kIncomplete:
        break;
    }
    if (WaitFor(POLLIN, deadline) == 0) return started ? Head::kTooSlow : Head::kGone;
    char chunk[kReadChunk];
    std::size_t room = std::min(sizeof chunk, kMaxHeadBytes - received_.size());
    ssize_t got = ::recv(fd_, chunk, room, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return Head::kGone;
    received_.append(chunk, static_cast<std::size_t>(got));
    if (!started) {
      started = true;
      deadline = Clock::now() + kHeadTimeout;
    }
  }
}

void Connection::DropHead() {
  received_.erase(0, headEnd_);
  headEnd_ = readTo_ = 0;
}

void Connection::Refuse(int status, const char* reason) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  for (std::size_t sent = 0; sent < answer.size();) {
    ssize_t wrote = write(answer.data() + sent, answer.size() - sent);
    if (wrote < 0) return;
    sent += static_cast<std::size_t>(wrote);
  }
  ::shutdown(fd_, SHUT_WR);
  Clock::time_point deadline = Clock::now() + kLinger;
  char chunk[kReadChunk];
  for (std::size_t dropped = 0; dropped < kLingerBytes;) {
    if (WaitFor(POLLIN, deadline) == 0) return;
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return;
    dropped += static_cast<std::size_t>(got);
  }
}

bool Connection::is_readable() const { return readTo_ < headEnd_; }

// As the library's own stream: writable, and the client has not closed its side.
bool Connection::is_writable() const {
  short events = WaitFor(POLLOUT | POLLRDHUP, Clock::now() + kWriteTimeout);
  return (events & POLLOUT) && !(events & (POLLRDHUP | POLLHUP | POLLERR));
}

ssize_t Connection::read(char* ptr, size_t size) {
  std::size_t count = std::min(size, headEnd_ - readTo_);
  std::memcpy(ptr, received_.data() + readTo_, count);
  readTo_ += count;
  return static_cast<ssize_t>(count);
}

ssize_t Connection::write(const char* ptr, size_t size) {
  Clock::time_point deadline = Clock::now() + kWriteTimeout;
  for (;;) {
    ssize_t sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    if (errno != EAGAIN && errno != EINTR) return -1;
    short events = WaitFor(POLLOUT, deadline);
    if (!(events & POLLOUT) || (events & (POLLHUP | POLLERR))) return -1;
  }
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = peerAddress_;
  port = peerPort_;
}

void Connection::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    ip = AddressText(local, &port);
  }
}

std::string AddressText(const sockaddr_storage& address, int* port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    *port = ntohs(v6->sin6_port);
  } else {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    *port = ntohs(v4->sin_port);
  }
  return text;
}

}  // namespace resultspage
