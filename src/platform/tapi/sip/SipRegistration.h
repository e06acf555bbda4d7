#pragma once
// Keeps a line registered with its registrar (digest authentication, refreshed before it
// expires, retried with growing pauses after a failure), and learns the registrar's
// addresses from its answers.
#include <functional>
#include <string>

#include "platform/tapi/sip/Re.h"
#include "platform/tapi/sip/SipConfig.h"

namespace sipline {

class SipRegistration {
 public:
  using AddressHandler = std::function<void(const sa& registrar)>;

  SipRegistration(const SipLineConfig& config, AddressHandler onRegistrarAddress);
  // Unregisters (Expires: 0) on the way out.
  ~SipRegistration();
  SipRegistration(const SipRegistration&) = delete;
  SipRegistration& operator=(const SipRegistration&) = delete;

  // `contactUser`: user name, or a whole contact URI.
  int Start(struct sip* stack, const std::string& contactUser);

 private:
  static int OnAuth(char** user, char** password, const char* realm, void* arg);
  static void OnResponse(int err, const sip_msg* msg, void* arg);

  const SipLineConfig& config_;
  AddressHandler onRegistrarAddress_;
  sipreg* registration_ = nullptr;
  bool registered_ = false;
  std::string lastProblem_;
};

}  // namespace sipline
