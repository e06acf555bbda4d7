#pragma once
// A running `quorvane --console` with short prompts and a one-second no-response time, the
// SIPp callers it takes, and what the test can see of the process from /proc.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvaneConsole.h"
#include "RtpReceiver.h"
#include "Sipp.h"

namespace faults {

inline const std::string kPcaps = "/usr/share/sip-tester/";
std::string KeyPcap(char key);  // the RFC 4733 capture of one key press

// What the kernel says about a process.
struct ProcessUsage {
  long residentKiB = 0;
  int openFiles = 0;
  int threads = 0;
};
std::optional<ProcessUsage> UsageOf(pid_t pid);
// The process running the executable at `path` (a copy of its own in the test's folder).
pid_t ProcessRunning(const std::string& path);

// A loopback UDP socket for datagrams that no SIP or RTP stack would send.
class RawSocket {
 public:
  RawSocket();
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  std::uint16_t Port() const { return port_; }
  void SendTo(std::uint16_t port, const std::string& bytes) const;
  // Datagrams that arrive within `wait` (stops early once one starts with `until`).
  std::vector<std::string> Receive(std::chrono::milliseconds wait,
                                   const std::string& until = "") const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class FaultTest : public ::testing::Test {
 protected:
  void StartQuorvane(const std::string& extraLineKeys = "", int timeoutSeconds = kTimeoutSeconds);
  void TearDown() override;

  std::unique_ptr<peers::Sipp> Call(const std::string& name, const std::string& scenario,
                                    const std::string& caller);
  void ExpectSucceeded(peers::Sipp& sipp);
  // A call that votes `key` as soon as it is connected and waits for the goodbye's BYE.
  void Vote(const std::string& name, const std::string& caller, char key);
  static std::string Answered(const std::string& afterAck);
  // The line's RTP port, once the greeting has started (its first packet is marked): from
  // then on the line takes keys. The silence before it may come before keys are monitored.
  std::uint16_t GreetingPort();
  // How often `line` has been logged so far, and a wait until it has been `count` times.
  int Logged(const std::string& line) const;
  bool WaitForLogged(const std::string& line, int count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // The log from line `from` on.
  std::vector<std::string> LogFrom(std::size_t from) const;
  std::string Diagnostics() const;

  static constexpr double kGreetingSeconds = 0.6;
  static constexpr double kGoodbyeSeconds = 0.6;
  static constexpr int kTimeoutSeconds = 1;

  double goodbyeSeconds_ = kGoodbyeSeconds;  // before StartQuorvane
  peers::TempFolder folder_;
  std::uint16_t sipPort_ = 0;
  peers::RtpReceiver rtp_;
  std::unique_ptr<e2e::QuorvaneConsole> quorvane_;
  pid_t pid_ = -1;
};

}  // namespace faults
