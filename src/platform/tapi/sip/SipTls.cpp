#include "platform/tapi/sip/SipTls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <string>

// Declared by re_tls.h only for libre's own OpenSSL build, which Debian's is.
extern "C" ssl_ctx_st* tls_openssl_context(const struct tls* tls);

namespace sipline {

namespace {

std::string OpenSslReason() {
  char reason[256] = "";
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  ERR_clear_error();
  return reason;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "sip: TLS: %s\n", what.c_str());
  return EINVAL;
}

bool Names(X509* certificate, const std::string& host) {
  if (X509_check_ip_asc(certificate, host.c_str(), 0) == 1) return true;
  return X509_check_host(certificate, host.c_str(), host.size(), 0, nullptr) == 1;
}

// Callers are held to allow, not to a certificate; a peer the line connects to must show one
// that the CAs vouch for and, for the registrar, one that names the registrar's host.
int CheckPeer(int preverified, X509_STORE_CTX* store) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return 0;
  if (SSL_is_server(ssl)) return 1;
  const auto* config =
      static_cast<const SipLineConfig*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (!preverified) {
    std::fprintf(stderr, "sip: TLS: refused the certificate of a peer: %s\n",
                 X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)));
    return 0;
  }
  if (X509_STORE_CTX_get_error_depth(store) != 0 || config == nullptr || !config->Registers() ||
      config->registrarTransport != SipTransport::kTls) {
    return 1;
  }
  if (Names(X509_STORE_CTX_get_current_cert(store), config->registrarHost)) return 1;
  std::fprintf(stderr, "sip: TLS: refused the certificate of a peer: it does not name %s\n",
               config->registrarHost.c_str());
  return 0;
}

// A caller is never asked for a certificate: phones have none, and some stall when asked.
int AskCallersForNoCertificate(SSL* ssl, int*, void*) {
  SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
  return SSL_CLIENT_HELLO_SUCCESS;
}

}  // namespace

int MakeSipTls(const SipLineConfig& config, tls** made) {
  tls* context = nullptr;
  int err = tls_alloc(&context, TLS_METHOD_SSLV23, nullptr, nullptr);
  if (err != 0) return Fail("cannot make a TLS context");
  SSL_CTX* ssl = tls_openssl_context(context);
  if (!config.tlsCertificate.empty()) {
    if (SSL_CTX_use_certificate_chain_file(ssl, config.tlsCertificate.c_str()) != 1) {
      mem_deref(context);
      return Fail("cannot read tls_certificate " + config.tlsCertificate + ": " + OpenSslReason());
    }
    if (SSL_CTX_use_PrivateKey_file(ssl, config.tlsKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ssl) != 1) {
      mem_deref(context);
      return Fail("cannot take tls_key " + config.tlsKey + ": " + OpenSslReason());
    }
  }
  int trusted = config.tlsCa.empty()
                    ? SSL_CTX_set_default_verify_paths(ssl)
                    : SSL_CTX_load_verify_locations(ssl, config.tlsCa.c_str(), nullptr);
  if (trusted != 1) {
    mem_deref(context);
    return Fail("cannot read tls_ca " + config.tlsCa + ": " + OpenSslReason());
  }
  SSL_CTX_set_app_data(ssl, const_cast<SipLineConfig*>(&config));
  SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, &CheckPeer);
  SSL_CTX_set_client_hello_cb(ssl, &AskCallersForNoCertificate, nullptr);
  *made = context;
  return 0;
}

}  // namespace sipline
