#pragma once
// Certificates made by the test with openssl: a CA of its own, and certificates it signs for
// loopback peers (127.0.0.1 and localhost), each a PEM certificate and its key.
#include <string>

#include "ChildProcess.h"

namespace peers {

struct Certificate {
  std::string certificate;  // PEM file
  std::string key;          // PEM file
};

class TestCa {
 public:
  // A CA named `name` in `folder`; Made() is false when openssl failed.
  TestCa(const TempFolder& folder, const std::string& name);
  bool Made() const { return made_; }
  const std::string& CertificateFile() const { return ca_.certificate; }
  // A certificate for the names of `subjectAltName` ("IP:127.0.0.1,DNS:localhost").
  Certificate Sign(const std::string& name, const std::string& subjectAltName) const;

 private:
  const TempFolder& folder_;
  Certificate ca_;
  bool made_ = false;
};

}  // namespace peers
