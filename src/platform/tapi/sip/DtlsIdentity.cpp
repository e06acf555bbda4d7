#include "platform/tapi/sip/DtlsIdentity.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cerrno>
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

// An ECDSA P-256 key and a certificate of its own for it, as WebRTC's: made in a
// millisecond, where libre's self-signed RSA takes a tenth of a second or more per line.
int LoadSelfSigned(struct tls* tls) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  bool made = key != nullptr && certificate != nullptr;
  if (made) {
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // A day back for the peer's clock; a peer checks the fingerprint, not the dates.
    made = X509_gmtime_adj(X509_getm_notBefore(certificate), -86400) != nullptr &&
           X509_gmtime_adj(X509_getm_notAfter(certificate), 3650L * 86400) != nullptr &&
           X509_set_pubkey(certificate, key) == 1;
  }
  if (made) {
    X509_NAME* name = X509_get_subject_name(certificate);
    made = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>("quorvane"), -1, -1,
                                      0) == 1 &&
           X509_set_issuer_name(certificate, name) == 1 &&
           X509_sign(certificate, key, EVP_sha256()) > 0;
  }
  int err = ENOMEM;
  if (made) {
    unsigned char* certificateDer = nullptr;
    unsigned char* keyDer = nullptr;
    int certificateSize = i2d_X509(certificate, &certificateDer);
    int keySize = i2d_PrivateKey(key, &keyDer);
    if (certificateSize > 0 && keySize > 0) {
      err = tls_set_certificate_der(tls, TLS_KEYTYPE_EC, certificateDer,
                                    static_cast<std::size_t>(certificateSize), keyDer,
                                    static_cast<std::size_t>(keySize));
    }
    OPENSSL_free(certificateDer);
    if (keyDer != nullptr) OPENSSL_clear_free(keyDer, static_cast<std::size_t>(keySize));
  }
  X509_free(certificate);
  EVP_PKEY_free(key);
  return err;
}

}  // namespace

std::unique_ptr<DtlsIdentity> DtlsIdentity::Make(std::string* error) {
  std::unique_ptr<DtlsIdentity> identity(new DtlsIdentity);
  std::uint8_t digest[32];
  const char* step = "a DTLS context";
  int err = tls_alloc(&identity->tls_, TLS_METHOD_DTLS, nullptr, nullptr);
  if (err == 0) {
    step = "a self-signed certificate";
    err = LoadSelfSigned(identity->tls_);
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
