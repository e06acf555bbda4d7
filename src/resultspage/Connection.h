#pragma once
// One client's connection to the page's server: each request's head read within bounds of
// size and time, then handed to the HTTP library as a stream that holds that head alone. A
// client that sends slowly, or sends too much, is answered and let go, never waited for.
#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "resultspage/RequestHead.h"

namespace resultspage {

// The whole head must arrive within this time of its first byte, however it trickles in.
constexpr std::chrono::milliseconds kHeadTimeout{5000};
constexpr std::chrono::milliseconds kWriteTimeout{5000};

class Connection : public httplib::Stream {
 public:
  enum class Head { kReady, kGone, kTooLarge, kTooSlow };

  // `fd` is a connected, non-blocking socket; it stays open when the connection ends.
  Connection(int fd, std::string peerAddress, int peerPort);

  // The next request's head: its first byte within `idle` (`kGone` without one), all of it
  // within kHeadTimeout after that.
  Head ReadHead(std::chrono::milliseconds idle);
  bool HeadHasBody() const { return scanner_.HasBody(); }
  void DropHead();  // the request is answered: what follows is the next one
  // Answers with `status` and no body, and closes the sending side after it.
  void Refuse(int status, const char* reason);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  // POLL events of the socket, or 0 when none came before `deadline`.
  short WaitFor(short events, std::chrono::steady_clock::time_point deadline) const;

  const int fd_;
  const std::string peerAddress_;
  const int peerPort_;
  std::string received_;  // the head being read or answered, and any bytes after it
  RequestHeadScanner scanner_;
  std::size_t headEnd_ = 0;
  std::size_t readTo_ = 0;  // how far the library has read the head
};

// A socket address as text ("127.0.0.1", "::1"), its port in `port`.
std::string AddressText(const sockaddr_storage& address, int* port);

}  // namespace resultspage
