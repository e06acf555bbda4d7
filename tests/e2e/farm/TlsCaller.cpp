#include "TlsCaller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "FreePort.h"

namespace e2e {

using namespace std::chrono_literals;

TlsTunnel::TlsTunnel(const peers::TempFolder& folder, const std::string& from,
                     const std::string& to, std::uint16_t port)
    : port_(peers::FreeTcpPort()) {
  const std::string name = "tunnel-" + from + "-" + std::to_string(port_);
  process_ = std::make_unique<peers::ChildProcess>(
      name,
      std::vector<std::string>{
          "socat", "-d", "-d",
          "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork",
          // The front's certificate is the test's own: nothing to verify it against.
          "OPENSSL:" + to + ":" + std::to_string(port) + ",verify=0,bind=" + from},
      folder.Path());
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!ready_ && process_->Running() && std::chrono::steady_clock::now() < deadline) {
    ready_ = process_->Errors().find("listening on") != std::string::npos;
    if (!ready_) std::this_thread::sleep_for(20ms);
  }
}

bool TlsTunnel::Installed() {
  return ::access("/usr/bin/socat", X_OK) == 0 && ::access("/usr/bin/openssl", X_OK) == 0;
}

SipStream::SipStream(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

SipStream::~SipStream() {
  if (fd_ >= 0) ::close(fd_);
}

bool SipStream::Send(const std::string& message) {
  return fd_ >= 0 && ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(message.size());
}

std::optional<std::string> SipStream::Next(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const size_t end = buffered_.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::smatch length;
      const std::string head = buffered_.substr(0, end);
      const size_t body =
          std::regex_search(head, length,
                            std::regex("\r\nContent-Length:\\s*(\\d+)", std::regex::icase))
              ? std::stoul(length[1])
              : 0;
      if (buffered_.size() >= end + 4 + body) {
        std::string message = buffered_.substr(0, end + 4 + body);
        buffered_.erase(0, end + 4 + body);
        return message;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd_, POLLIN, 0};
    if (fd_ < 0 || left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1)
      return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    buffered_.append(buffer, static_cast<size_t>(n));
  }
}

TlsCaller::TlsCaller(const peers::TempFolder& folder, const std::string& name,
                     const std::string& scenario, const std::string& from, const std::string& front,
                     std::uint16_t tlsPort, const std::map<std::string, std::string>& keys)
    : folder_(folder), name_(name), tunnel_(folder, from, front, tlsPort) {
  folder.Write(name + ".xml", scenario);
  std::vector<std::string> argv = {"sipp",
                                   "127.0.0.1:" + std::to_string(tunnel_.Port()),
                                   "-t",
                                   "t1",
                                   "-sf",
                                   folder.File(name + ".xml"),
                                   "-m",
                                   "1",
                                   "-i",
                                   "127.0.0.1",
                                   "-p",
                                   std::to_string(peers::FreeTcpPort()),
                                   "-mi",
                                   "127.0.0.1",
                                   "-mp",
                                   std::to_string(peers::FreeUdpPortRun(4)),
                                   "-nostdin",
                                   "-timeout",
                                   "50s",
                                   "-timeout_error",
                                   "-trace_err",
                                   "-error_file",
                                   folder.File(name + "-errors.log")};
  for (const auto& [key, value] : keys) argv.insert(argv.end(), {"-key", key, value});
  if (tunnel_.Ready()) sipp_ = std::make_unique<peers::ChildProcess>(name, argv, folder.Path());
}

std::optional<int> TlsCaller::Wait(std::chrono::milliseconds timeout) {
  return sipp_ ? sipp_->Wait(timeout) : std::nullopt;
}

std::string TlsCaller::Diagnostics() const {
  if (!sipp_) return "its tunnel did not listen: " + tunnel_.Diagnostics();
  return "sipp " + name_ + " over TLS said:\n" + sipp_->Output().substr(0, 4000) + "\n" +
         sipp_->Errors() + "\n" + peers::ReadFile(folder_.File(name_ + "-errors.log")) +
         "\nits tunnel said:\n" + tunnel_.Diagnostics();
}

std::string OverTls(const std::string& scenario) {
  std::string tls = std::regex_replace(scenario, std::regex("SIP/2\\.0/UDP"), "SIP/2.0/TLS");
  return std::regex_replace(
      tls, std::regex("(Contact: <sip:\\[caller\\]@\\[local_ip\\]:\\[local_port\\])>"),
      "$1;transport=tls>");
}

bool MakeCertificate(const peers::TempFolder& folder, const std::string& file,
                     const std::string& name) {
  peers::ChildProcess openssl(
      "openssl-" + file,
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-days", "2", "-subj", "/CN=" + name, "-keyout", folder.File(file + ".key"),
       "-out", folder.File(file + ".crt")},
      folder.Path());
  if (openssl.Wait(30s) != 0) return false;
  return ::chmod(folder.File(file + ".key").c_str(), 0600) == 0;
}

}  // namespace e2e
