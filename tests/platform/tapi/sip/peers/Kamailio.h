#pragma once
// Debian's kamailio on loopback as a registrar with digest authentication: it keeps the
// registrations in memory and routes INVITEs for a registered user to its contact, adding a
// P-Asserted-Identity as a PBX would.
#include <cstdint>
#include <memory>
#include <string>

#include "ChildProcess.h"

namespace peers {

class Kamailio {
 public:
  // `tcp`: it listens on TCP too, on the same port.
  Kamailio(const TempFolder& folder, const std::string& password, const std::string& assertedNumber,
           bool tcp = false);
  bool Ready() const { return ready_; }
  std::uint16_t Port() const { return port_; }
  std::string Diagnostics() const { return process_ ? process_->Errors() : ""; }
  static bool Installed();

 private:
  std::uint16_t port_;
  bool ready_ = false;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace peers
