#include "DtlsPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace peers {

namespace {

struct Identity {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  ~Identity() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

bool MakeIdentity(Identity* identity) {
  identity->key = EVP_EC_gen("P-256");
  identity->certificate = X509_new();
  if (identity->key == nullptr || identity->certificate == nullptr) return false;
  X509* cert = identity->certificate;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, identity->key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("caller"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  return X509_sign(cert, identity->key, EVP_sha256()) > 0;
}

std::string FingerprintOf(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &size) != 1) {
    return "";
  }
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
    text += pair;
  }
  return text;
}

int TrustAll(int /*ok*/, X509_STORE_CTX* /*context*/) { return 1; }

bool IsDtls(const std::uint8_t* data, std::size_t size) {
  return size > 0 && data[0] >= 20 && data[0] <= 63;
}

}  // namespace

DtlsPeer::DtlsPeer(Kind kind, const std::string& ip) {
  bool impostor = kind == Kind::kImpostor;
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  Identity named;
  Identity shown;
  if (!MakeIdentity(&named) || (impostor && !MakeIdentity(&shown))) return;
  Identity& used = impostor ? shown : named;
  fingerprint_ = FingerprintOf(named.certificate);
  context_ = SSL_CTX_new(DTLS_method());
  if (context_ == nullptr || SSL_CTX_use_certificate(context_, used.certificate) != 1 ||
      SSL_CTX_use_PrivateKey(context_, used.key) != 1 ||
      (kind != Kind::kNoSrtp &&
       SSL_CTX_set_tlsext_use_srtp(context_, "SRTP_AES128_CM_SHA1_80") != 0)) {
    return;
  }
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, &TrustAll);
  ssl_ = SSL_new(context_);
  if (ssl_ == nullptr) return;
  SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
  SSL_set_mtu(ssl_, 1200);
}

DtlsPeer::~DtlsPeer() {
  SSL_free(ssl_);
  SSL_CTX_free(context_);
  if (fd_ >= 0) ::close(fd_);
}

void DtlsPeer::Send(const std::vector<std::uint8_t>& datagram) const {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(linePort_);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
}

// What OpenSSL wrote, one datagram per record batch it made; true when something went.
bool DtlsPeer::Flush() {
  BIO* out = SSL_get_wbio(ssl_);
  bool sent = false;
  std::vector<std::uint8_t> buffer(2048);
  while (BIO_ctrl_pending(out) > 0) {
    int n = BIO_read(out, buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0) break;
    Send({buffer.begin(), buffer.begin() + n});
    sent = true;
  }
  return sent;
}

bool DtlsPeer::Handshake(bool client, std::uint16_t linePort, std::chrono::milliseconds timeout,
                         const std::function<void()>& betweenFlights) {
  return Run(client, linePort, timeout, betweenFlights, false);
}

bool DtlsPeer::HandshakeHoldingTheLastFlight(std::uint16_t linePort,
                                             std::chrono::milliseconds timeout) {
  return Run(false, linePort, timeout, {}, true);
}

bool DtlsPeer::Run(bool client, std::uint16_t linePort, std::chrono::milliseconds timeout,
                   const std::function<void()>& betweenFlights, bool holdLast) {
  if (ssl_ == nullptr) return false;
  linePort_ = linePort;
  if (client) {
    SSL_set_connect_state(ssl_);
  } else {
    SSL_set_accept_state(ssl_);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    int result = SSL_do_handshake(ssl_);
    if (result == 1 && holdLast) break;
    if (Flush() && betweenFlights) betweenFlights();
    if (result == 1) break;
    if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) {
      ERR_clear_error();
      return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(std::min<long>(left.count(), 100))) <= 0) {
      DTLSv1_handle_timeout(ssl_);
      if (Flush() && betweenFlights) betweenFlights();
      continue;
    }
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n <= 0) continue;
    if (!IsDtls(buffer.data(), static_cast<std::size_t>(n))) {
      ++others_;
      continue;
    }
    BIO_write(SSL_get_rbio(ssl_), buffer.data(), static_cast<int>(n));
  }
  X509* line = SSL_get1_peer_certificate(ssl_);
  lineFingerprint_ = FingerprintOf(line);
  X509_free(line);
  std::uint8_t material[60];
  static const char kLabel[] = "EXTRACTOR-dtls_srtp";
  if (SSL_export_keying_material(ssl_, material, sizeof material, kLabel, sizeof kLabel - 1,
                                 nullptr, 0, 0) != 1) {
    return false;
  }
  // RFC 5764 4.2: client key, server key, client salt, server salt.
  std::vector<std::uint8_t> clientKey(material, material + 16);
  clientKey.insert(clientKey.end(), material + 32, material + 46);
  std::vector<std::uint8_t> serverKey(material + 16, material + 32);
  serverKey.insert(serverKey.end(), material + 46, material + 60);
  sendKey_ = client ? clientKey : serverKey;
  receiveKey_ = client ? serverKey : clientKey;
  return true;
}

std::optional<std::vector<std::uint8_t>> DtlsPeer::Receive(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n <= 0) continue;
    if (IsDtls(buffer.data(), static_cast<std::size_t>(n))) {
      ++records_;
      continue;
    }
    return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n);
  }
}

}  // namespace peers
