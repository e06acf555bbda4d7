#include "FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

namespace peers {

namespace {

// The bound socket, or -1.
int Bind(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool PortIsFree(std::uint16_t port) {
  int fd = Bind(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

std::uint16_t FreeUdpPort() {
  int fd = Bind(0);
  if (fd < 0) throw std::runtime_error("no free UDP port");
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::uint16_t FreeTcpPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free TCP port");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::uint16_t FreeUdpPortRun(int count) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 60000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto first = static_cast<std::uint16_t>(pick(random) & ~1);
    bool free = true;
    for (int i = 0; i < count && free; ++i) {
      int fd = Bind(static_cast<std::uint16_t>(first + i));
      free = fd >= 0;
      if (fd >= 0) ::close(fd);
    }
    if (free) return first;
  }
  throw std::runtime_error("no free run of UDP ports");
}

}  // namespace peers
