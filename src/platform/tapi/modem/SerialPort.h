#pragma once
// The modem's serial port (termios): raw 8N1 at the line's speed with its flow control,
// non-blocking, and told apart from a port that has gone (EIO, hang-up: the modem was
// unplugged).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tapi/modem/ModemConfig.h"
#include "platform/tapi/modem/PortLock.h"

namespace modemline {

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // 0, or an errno value with the reason in *error. The port is locked as serial programs
  // lock theirs (EBUSY, naming the holder, when another program has it).
  int Open(const std::string& path, unsigned speed, FlowControl flow, std::string* error);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // False once the port has gone; nothing else is done with it then.
  bool Gone() const { return gone_; }
  const std::string& GoneReason() const { return goneReason_; }

  // Waits up to `timeout` for input (and, with `wantWrite`, for room to write); true when
  // there is something to do.
  bool Wait(std::chrono::milliseconds timeout, bool wantWrite);
  // What has arrived, without waiting; "" when nothing has.
  std::string Read();
  // Writes what the port takes now; the number of bytes taken.
  std::size_t WriteSome(std::string_view bytes);
  // Writes all of `bytes`, waiting for room up to `timeout`; false when it could not.
  bool WriteAll(std::string_view bytes, std::chrono::milliseconds timeout);
  // Bytes written and not yet sent to the modem; 0 when the port cannot say.
  std::size_t Unsent() const;
  // The modem's carrier detect, when the port has modem lines (a pty has none).
  std::optional<bool> CarrierDetect() const;

 private:
  void MarkGone(const std::string& why);

  int fd_ = -1;
  PortLock lock_;
  bool gone_ = false;
  bool hungUp_ = false;  // the last wait saw a hang-up
  std::string goneReason_;
};

}  // namespace modemline
