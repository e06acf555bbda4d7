#pragma once
// A caller's side of TLS, by socat (OpenSSL): SIPp (Debian's is built without TLS) and the
// test's raw requests speak plain TCP to a loopback port of the tunnel, which opens a TLS
// connection of its own from the caller's address to the front for each of theirs.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess.h"

namespace e2e {

class TlsTunnel {
 public:
  TlsTunnel(const peers::TempFolder& folder, const std::string& from, const std::string& to,
            std::uint16_t port);
  static bool Installed();
  // Whether it listens (it gives up after a few seconds).
  bool Ready() const { return ready_; }
  std::uint16_t Port() const { return port_; }
  std::string Diagnostics() const { return process_->Errors().substr(0, 4000); }

 private:
  std::uint16_t port_;
  bool ready_ = false;
  std::unique_ptr<peers::ChildProcess> process_;
};

// One TCP connection to a loopback port, SIP messages over it.
class SipStream {
 public:
  explicit SipStream(std::uint16_t port);
  ~SipStream();
  SipStream(const SipStream&) = delete;
  SipStream& operator=(const SipStream&) = delete;
  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::string& message);
  // The next whole message within `wait`, or nullopt.
  std::optional<std::string> Next(std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
  std::string buffered_;
};

// SIPp calling once over TCP through a tunnel of its own: a caller over TLS from `from`.
// `scenario` is one of peers::sipp's as OverTls() turns it; `keys` fill its [name] fields.
class TlsCaller {
 public:
  TlsCaller(const peers::TempFolder& folder, const std::string& name, const std::string& scenario,
            const std::string& from, const std::string& front, std::uint16_t tlsPort,
            const std::map<std::string, std::string>& keys);
  // SIPp's exit status: 0 when the call went as the scenario says.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  std::string Diagnostics() const;

 private:
  const peers::TempFolder& folder_;
  std::string name_;
  TlsTunnel tunnel_;
  std::unique_ptr<peers::ChildProcess> sipp_;
};

// A scenario of peers::sipp as a caller over TLS sends it: its Via says TLS and its Contact
// transport=tls.
std::string OverTls(const std::string& scenario);

// A self-signed certificate for `name` made with openssl: folder/<file>.crt, and its key
// folder/<file>.key readable by its owner alone. Whether openssl made them.
bool MakeCertificate(const peers::TempFolder& folder, const std::string& file,
                     const std::string& name);

}  // namespace e2e
