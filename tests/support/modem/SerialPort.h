#pragma once
// The computer's end of the emulator's pty, as a modem driver opens a serial port: raw,
// with reads that wait a bounded time.
#include <chrono>
#include <string>

namespace modem {

class SerialPort {
 public:
  explicit SerialPort(const std::string& path, bool softwareFlow = false);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  bool Write(const std::string& bytes);
  // What arrives until `until` has been read (or the time ran out).
  std::string ReadUntil(const std::string& until,
                        std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // Everything that arrives within `wait`.
  std::string ReadFor(std::chrono::milliseconds wait);
  // A command line and what it answered, up to `until` (its final result).
  std::string Command(const std::string& line, const std::string& until = "\r\nOK\r\n");
  // The result of the last read: 0, or the errno of a failed read, or -1 at end of file.
  int LastError() const { return lastError_; }
  bool Hung() const;  // poll says POLLHUP or POLLERR
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  int lastError_ = 0;
};

}  // namespace modem
