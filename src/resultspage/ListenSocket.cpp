#include "resultspage/ListenSocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace resultspage {

namespace {

constexpr int kBacklog = 128;

int BoundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return -1;
  if (bound.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

}  // namespace

int OpenListenSocket(const ListenAddress& address, int* port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(address.port);
  if (int failed = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found)) {
    *error = ::gai_strerror(failed);
    return -1;
  }
  int fd = -1;
  int reason = EADDRNOTAVAIL;
  for (addrinfo* candidate = found; candidate != nullptr && fd < 0;
       candidate = candidate->ai_next) {
    fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                  candidate->ai_protocol);
    if (fd < 0) {
      reason = errno;
      continue;
    }
    // A restart may bind while the last run's connections linger in TIME_WAIT; Linux still
    // refuses a second listener on the same address with SO_REUSEADDR.
    int yes = 1, no = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (candidate->ai_family == AF_INET6) {
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    if (::bind(fd, candidate->ai_addr, candidate->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
      reason = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    *error = reason == EADDRINUSE ? "address already in use" : std::strerror(reason);
    return -1;
  }
  *port = BoundPort(fd);
  return fd;
}

}  // namespace resultspage
