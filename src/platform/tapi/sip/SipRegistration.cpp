#include "platform/tapi/sip/SipRegistration.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sipline {

namespace {

// libre keeps the registration alive after we let go of it (to unregister, which may be
// challenged too), so the credentials are libre memory it holds a reference to.
struct Credentials {
  char* user;
  char* password;
};

void FreeCredentials(void* data) {
  auto* credentials = static_cast<Credentials*>(data);
  mem_deref(credentials->user);
  if (credentials->password != nullptr) {
    std::fill_n(credentials->password, std::strlen(credentials->password), '\0');
  }
  mem_deref(credentials->password);
}

std::string Host(const SipLineConfig& config) {
  bool v6 = config.registrarHost.find(':') != std::string::npos;
  return v6 ? "[" + config.registrarHost + "]" : config.registrarHost;
}

}  // namespace

SipRegistration::SipRegistration(const SipLineConfig& config, AddressHandler onRegistrarAddress)
    : config_(config), onRegistrarAddress_(std::move(onRegistrarAddress)) {}

SipRegistration::~SipRegistration() { mem_deref(registration_); }

int SipRegistration::Start(struct sip* stack, const std::string& contactUser) {
  std::string registrar = "sip:" + Host(config_) + ":" + std::to_string(config_.registrarPort);
  if (config_.registrarTransport != SipTransport::kUdp) {
    registrar += std::string(";transport=") + TransportName(config_.registrarTransport);
  }
  std::string aor = "sip:" + config_.AddressOfRecord();
  auto* credentials = static_cast<Credentials*>(mem_zalloc(sizeof(Credentials), FreeCredentials));
  if (credentials == nullptr) return ENOMEM;
  int err = str_dup(&credentials->user, config_.authUser.c_str());
  if (err == 0) err = str_dup(&credentials->password, config_.password.c_str());
  if (err == 0) {
    err = sipreg_register(&registration_, stack, registrar.c_str(), aor.c_str(), nullptr,
                          aor.c_str(), config_.expires, contactUser.c_str(), nullptr, 0, 0,
                          &SipRegistration::OnAuth, credentials, true, &SipRegistration::OnResponse,
                          this, nullptr, nullptr);
  }
  mem_deref(credentials);
  return err;
}

int SipRegistration::OnAuth(char** user, char** password, const char* /*realm*/, void* arg) {
  const auto* credentials = static_cast<const Credentials*>(arg);
  int err = str_dup(user, credentials->user);
  if (err == 0) err = str_dup(password, credentials->password);
  return err;
}

// Each change of state is said once on standard error, not at every refresh or retry.
void SipRegistration::OnResponse(int err, const sip_msg* msg, void* arg) {
  auto* self = static_cast<SipRegistration*>(arg);
  std::string problem;
  if (err != 0) {
    char reason[128];
    problem = str_error(err, reason, sizeof reason);
  } else if (msg != nullptr && msg->scode >= 300) {
    problem = std::to_string(msg->scode) + " ";
    // The reason phrase is the peer's text; keep terminal controls out of standard error.
    for (size_t i = 0; i < msg->reason.l && i < 80; ++i) {
      char c = msg->reason.p[i];
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) problem.push_back(c);
    }
  }
  if (msg != nullptr && err == 0) self->onRegistrarAddress_(msg->src);
  if (problem.empty()) {
    if (msg != nullptr && msg->scode >= 200 && !self->registered_) {
      std::fprintf(stderr, "sip: registered as %s\n", self->config_.AddressOfRecord().c_str());
      self->registered_ = true;
      self->lastProblem_.clear();
    }
    return;
  }
  if (problem != self->lastProblem_ || self->registered_) {
    std::fprintf(stderr, "sip: registration as %s failed: %s; trying again later\n",
                 self->config_.AddressOfRecord().c_str(), problem.c_str());
  }
  self->registered_ = false;
  self->lastProblem_ = problem;
}

}  // namespace sipline
