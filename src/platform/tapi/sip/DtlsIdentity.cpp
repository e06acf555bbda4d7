#include "platform/tapi/sip/DtlsIdentity.h"

#include <cstdio>
#include <cstring>

namespace sipline {

namespace {

// What libre's OpenSSL calls them; AES_CM_128_HMAC_SHA1_80 and _32 in SDES terms.
constexpr const char* kProfiles = "SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32";

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", bytes[i]);
    text += pair;
  }
  return text;
}

}  // namespace

std::unique_ptr<DtlsIdentity> DtlsIdentity::Make(std::string* error) {
  std::unique_ptr<DtlsIdentity> identity(new DtlsIdentity);
  std::uint8_t digest[32];
  const char* step = "a DTLS context";
  int err = tls_alloc(&identity->tls_, TLS_METHOD_DTLS, nullptr, nullptr);
  if (err == 0) {
    // libre's default key is RSA of a size that OpenSSL 3 refuses.
    step = "a self-signed certificate";
    err = tls_set_selfsigned_rsa(identity->tls_, "quorvane", 2048);
  }
  if (err == 0) {
    step = "the SRTP profiles";
    err = tls_set_srtp(identity->tls_, kProfiles);
  }
  if (err == 0) {
    step = "the certificate's fingerprint";
    err = tls_fingerprint(identity->tls_, TLS_FINGERPRINT_SHA256, digest, sizeof digest);
  }
  if (err != 0) {
    *error = std::string("DTLS-SRTP: no ") + step + ": " + std::strerror(err);
    return nullptr;
  }
  // A caller shows its certificate too; self-signed, it is checked against the fingerprint of
  // its SDP once the handshake is done, not against a CA.
  tls_set_verify_client(identity->tls_);
  identity->fingerprint_ = Hex(digest, sizeof digest);
  return identity;
}

DtlsIdentity::~DtlsIdentity() { mem_deref(tls_); }

}  // namespace sipline
