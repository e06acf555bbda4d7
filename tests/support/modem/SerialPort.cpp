#include "SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace modem {

SerialPort::SerialPort(const std::string& path, bool softwareFlow) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    lastError_ = errno;
    return;
  }
  termios mode{};
  ::tcgetattr(fd_, &mode);
  ::cfmakeraw(&mode);
  mode.c_cflag |= CLOCAL | CREAD;
  if (softwareFlow) mode.c_iflag |= IXON;
  ::cfsetspeed(&mode, B115200);
  ::tcsetattr(fd_, TCSANOW, &mode);
}

SerialPort::~SerialPort() {
  if (fd_ >= 0) ::close(fd_);
}

bool SerialPort::Write(const std::string& bytes) {
  std::size_t done = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    ssize_t sent = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
    } else if (sent < 0 && errno != EAGAIN) {
      lastError_ = errno;
      return false;
    } else {
      pollfd out{fd_, POLLOUT, 0};
      ::poll(&out, 1, 20);
    }
  }
  return done == bytes.size();
}

std::string SerialPort::ReadUntil(const std::string& until, std::chrono::milliseconds timeout) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (until.empty() || got.find(until) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd in{fd_, POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[1024];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
      lastError_ = 0;
    } else {
      lastError_ = n == 0 ? -1 : errno;
      if (lastError_ != EAGAIN) break;
    }
  }
  return got;
}

std::string SerialPort::ReadFor(std::chrono::milliseconds wait) { return ReadUntil("", wait); }

std::string SerialPort::Command(const std::string& line, const std::string& until) {
  Write(line + "\r");
  return ReadUntil(until);
}

bool SerialPort::Hung() const {
  pollfd in{fd_, POLLIN, 0};
  return ::poll(&in, 1, 0) > 0 && (in.revents & (POLLHUP | POLLERR));
}

}  // namespace modem
