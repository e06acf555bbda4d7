#pragma once
// The line's DTLS identity for DTLS-SRTP (RFC 5763): a self-signed certificate made when the
// line starts, whose SHA-256 fingerprint its SDP answers carry, and the DTLS context that
// shows it and asks for the SRTP profiles (RFC 5764) this line keys.
#include <memory>
#include <string>

#include "platform/tapi/sip/Re.h"

namespace sipline {

class DtlsIdentity {
 public:
  // nullptr with the reason in *error.
  static std::unique_ptr<DtlsIdentity> Make(std::string* error);
  ~DtlsIdentity();
  DtlsIdentity(const DtlsIdentity&) = delete;
  DtlsIdentity& operator=(const DtlsIdentity&) = delete;

  struct tls* Context() const {
    return tls_;
  }
  // "AB:CD:...", as a=fingerprint:sha-256 gives it.
  const std::string& Fingerprint() const { return fingerprint_; }

 private:
  DtlsIdentity() = default;

  struct tls* tls_ = nullptr;
  std::string fingerprint_;
};

}  // namespace sipline
