#include "platform/tapi/modem/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace modemline {
namespace {

speed_t SpeedConstant(unsigned speed) {
  switch (speed) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    default:
      return B115200;
  }
}

}  // namespace

SerialPort::~SerialPort() { Close(); }

int SerialPort::Open(const std::string& path, unsigned speed, FlowControl flow,
                     std::string* error) {
  Close();
  gone_ = false;
  hungUp_ = false;
  goneReason_.clear();
  auto failed = [&](int err, const std::string& why, int fd) {
    *error = why;
    if (fd >= 0) ::close(fd);
    lock_.Release();
    return err;
  };
  // Another program on the same modem would take our results and answer our calls, and
  // ours its own. A port that is not there is not locked.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed(errno, std::strerror(errno), -1);
  if (int err = lock_.TakeFile(path, error); err != 0) return failed(err, *error, -1);
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    std::string why = std::strerror(err);
    if (err == EACCES) why += " (is the user in the dialout group?)";
    if (err == EBUSY) why = "another program has it open";
    return failed(err, why, -1);
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    int err = errno;
    return failed(err, std::string("it is no serial port: ") + std::strerror(err), fd);
  }
  if (int err = lock_.LockDevice(fd, error); err != 0) return failed(err, *error, fd);
  if (::ioctl(fd, TIOCEXCL) != 0 && errno == EBUSY) {
    return failed(EBUSY, "another program has it open", fd);
  }
  ::cfmakeraw(&tio);
  // CLOCAL: a carrier drop is a report of the line, not the end of the port.
  tio.c_cflag |= CLOCAL | CREAD | HUPCL;
  tio.c_cflag &= ~CSTOPB;
  if (flow == FlowControl::kRtsCts) {
    tio.c_cflag |= CRTSCTS;
  } else {
    tio.c_cflag &= ~CRTSCTS;
    tio.c_iflag |= IXON;
  }
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, SpeedConstant(speed));
  ::cfsetospeed(&tio, SpeedConstant(speed));
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    int err = errno;
    return failed(err, std::string("cannot be set up: ") + std::strerror(err), fd);
  }
  ::tcflush(fd, TCIOFLUSH);
  fd_ = fd;
  return 0;
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  lock_.Release();
}

void SerialPort::MarkGone(const std::string& why) {
  if (gone_) return;
  gone_ = true;
  goneReason_ = why;
}

bool SerialPort::Wait(std::chrono::milliseconds timeout, bool wantWrite) {
  if (fd_ < 0 || gone_) return false;
  pollfd pfd{fd_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
  int n = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(0, timeout.count())));
  if (n < 0) return false;
  if (n == 0) return false;
  // What arrived before a hang-up is read first; an empty read then ends the port.
  hungUp_ = (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  if (hungUp_ && (pfd.revents & POLLIN) == 0) MarkGone("the port hung up");
  return true;
}

std::string SerialPort::Read() {
  std::string data;
  if (fd_ < 0 || gone_) return data;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < sizeof buffer) return data;
      continue;
    }
    // Without VMIN a tty reads 0 when nothing waits; only after a hang-up is that the end.
    if (n == 0 && !hungUp_) return data;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return data;
    if (data.empty()) MarkGone(n == 0 ? "the port hung up" : std::strerror(errno));
    return data;
  }
}

std::size_t SerialPort::WriteSome(std::string_view bytes) {
  if (fd_ < 0 || gone_ || bytes.empty()) return 0;
  ssize_t n = ::write(fd_, bytes.data(), bytes.size());
  if (n >= 0) return static_cast<std::size_t>(n);
  if (errno != EAGAIN && errno != EINTR) MarkGone(std::strerror(errno));
  return 0;
}

bool SerialPort::WriteAll(std::string_view bytes, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return bytes.empty();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!bytes.empty()) {
    bytes.remove_prefix(WriteSome(bytes));
    if (bytes.empty()) break;
    if (gone_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd_, POLLOUT, 0};
    ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) MarkGone("the port hung up");
  }
  return true;
}

std::size_t SerialPort::Unsent() const {
  int queued = 0;
  if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

std::optional<bool> SerialPort::CarrierDetect() const {
  int lines = 0;
  if (fd_ < 0 || ::ioctl(fd_, TIOCMGET, &lines) != 0) return std::nullopt;
  return (lines & TIOCM_CD) != 0;
}

}  // namespace modemline
