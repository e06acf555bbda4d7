#include "FaultFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "FreePort.h"

namespace faults {

using namespace std::chrono_literals;
using namespace peers::sipp;

std::string KeyPcap(char key) {
  std::string name = key == '*' ? "star" : key == '#' ? "pound" : std::string(1, key);
  return kPcaps + "dtmf_2833_" + name + ".pcap";
}

std::optional<ProcessUsage> UsageOf(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  if (!status) return std::nullopt;
  ProcessUsage usage;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "VmRSS:") fields >> usage.residentKiB;
    if (name == "Threads:") fields >> usage.threads;
  }
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(proc + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++usage.openFiles;
  }
  if (error) return std::nullopt;
  return usage;
}

pid_t ProcessRunning(const std::string& path) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path() / "exe", unreadable).string() == path) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return -1;
}

RawSocket::RawSocket() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind a loopback UDP socket");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

RawSocket::~RawSocket() { ::close(fd_); }

void RawSocket::SendTo(std::uint16_t port, const std::string& bytes) const {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::vector<std::string> RawSocket::Receive(std::chrono::milliseconds wait,
                                            const std::string& until) const {
  std::vector<std::string> datagrams;
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return datagrams;
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
    if (size < 0) continue;
    datagrams.emplace_back(buffer, static_cast<std::size_t>(size));
    if (!until.empty() && datagrams.back().rfind(until, 0) == 0) return datagrams;
  }
}

void FaultTest::StartQuorvane(const std::string& extraLineKeys, int timeoutSeconds) {
  sipPort_ = peers::FreeUdpPort();
  e2e::PollSetup setup;
  setup.linesIni =
      "[poll]\ntype=sip\nlisten=127.0.0.1:" + std::to_string(sipPort_) + "\n" + extraLineKeys;
  setup.timeoutSeconds = timeoutSeconds;
  setup.options = 3;
  setup.greeting = e2e::Sweep(kGreetingSeconds, 300, 1200, 9000);
  setup.goodbye = e2e::Sweep(goodbyeSeconds_, 2500, 1500, 9000);
  quorvane_ = std::make_unique<e2e::QuorvaneConsole>(folder_, setup);
  ASSERT_TRUE(quorvane_->WaitForLine("Starting monitoring thread.")) << Diagnostics();
  pid_ = ProcessRunning(folder_.File("quorvane"));
  ASSERT_GT(pid_, 0);
}

void FaultTest::TearDown() {
  // A crash, a sanitizer's report or a hang on the way out all show here.
  if (quorvane_) {
    EXPECT_EQ(quorvane_->Stop(), 0) << Diagnostics();
  }
}

std::unique_ptr<peers::Sipp> FaultTest::Call(const std::string& name, const std::string& scenario,
                                             const std::string& caller) {
  return std::make_unique<peers::Sipp>(
      folder_, name, scenario, sipPort_,
      std::map<std::string, std::string>{{"caller", caller},
                                         {"rtp_port", std::to_string(rtp_.Port())}});
}

void FaultTest::ExpectSucceeded(peers::Sipp& sipp) {
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Diagnostics() << Diagnostics();
}

std::string FaultTest::Answered(const std::string& afterAck) {
  return Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() + afterAck);
}

void FaultTest::Vote(const std::string& name, const std::string& caller, char key) {
  auto sipp = Call(name, Answered(Pause(100) + PlayPcap(KeyPcap(key)) + ExpectBye()), caller);
  ExpectSucceeded(*sipp);
}

int FaultTest::Logged(const std::string& line) const {
  int count = 0;
  for (const std::string& logged : quorvane_->Log()) count += logged == line;
  return count;
}

std::uint16_t FaultTest::GreetingPort() {
  auto marked = [](const std::vector<peers::RtpPacket>& packets) {
    return std::any_of(packets.begin(), packets.end(), [](const auto& p) { return p.marker; });
  };
  EXPECT_TRUE(rtp_.WaitFor(marked, std::chrono::seconds(20))) << Diagnostics();
  std::vector<peers::RtpPacket> packets = rtp_.Packets();
  return packets.empty() ? 0 : packets.front().sourcePort;
}

bool FaultTest::WaitForLogged(const std::string& line, int count,
                              std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Logged(line) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::string> FaultTest::LogFrom(std::size_t from) const {
  std::vector<std::string> log = quorvane_->Log();
  if (from >= log.size()) return {};
  return {log.begin() + static_cast<std::ptrdiff_t>(from), log.end()};
}

std::string FaultTest::Diagnostics() const {
  return quorvane_ ? quorvane_->Diagnostics() : std::string();
}

}  // namespace faults
