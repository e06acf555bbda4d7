#include "platform/tapi/sip/SdesKeys.h"

#include <cerrno>
#include <cstring>

namespace sipline {

namespace {

struct Suite {
  const char* name;
  srtp_suite suite;
};
constexpr Suite kSuites[] = {
    {"AES_CM_128_HMAC_SHA1_80", SRTP_AES_CM_128_HMAC_SHA1_80},
    {"AES_CM_128_HMAC_SHA1_32", SRTP_AES_CM_128_HMAC_SHA1_32},
};

const Suite* FindSuite(const std::string& name) {
  for (const Suite& suite : kSuites) {
    if (name == suite.name) return &suite;
  }
  return nullptr;
}

struct Parsed {
  std::string tag;
  std::string suite;
  std::array<std::uint8_t, 30> key{};
};

// "1 AES_CM_128_HMAC_SHA1_80 inline:KEY[|2^20]": a lifetime is fine; an MKI, a second key or
// a session parameter asks for what libre's SRTP does not do.
bool ParseCrypto(const std::string& value, Parsed* parsed) {
  std::size_t first = value.find(' ');
  if (first == std::string::npos) return false;
  std::size_t second = value.find(' ', first + 1);
  if (second == std::string::npos) return false;
  parsed->tag = value.substr(0, first);
  parsed->suite = value.substr(first + 1, second - first - 1);
  std::string params = value.substr(second + 1);
  if (parsed->tag.empty() || parsed->tag.size() > 9 ||
      parsed->tag.find_first_not_of("0123456789") != std::string::npos ||
      FindSuite(parsed->suite) == nullptr || params.rfind("inline:", 0) != 0 ||
      params.find_first_of(" ;") != std::string::npos) {
    return false;
  }
  std::string key = params.substr(7);
  std::size_t bar = key.find('|');
  if (bar != std::string::npos) {
    std::string rest = key.substr(bar + 1);
    if (rest.find(':') != std::string::npos || rest.find('|') != std::string::npos) return false;
    key = key.substr(0, bar);
  }
  std::uint8_t decoded[64];
  std::size_t length = sizeof decoded;
  if (base64_decode(key.data(), key.size(), decoded, &length) != 0 ||
      length != parsed->key.size()) {
    return false;
  }
  std::memcpy(parsed->key.data(), decoded, length);
  return true;
}

bool TakeFirst(const char* /*name*/, const char* value, void* arg) {
  return value != nullptr && ParseCrypto(value, static_cast<Parsed*>(arg));
}

std::string Inline(const std::array<std::uint8_t, 30>& key) {
  char text[64];
  std::size_t length = sizeof text;
  if (base64_encode(key.data(), key.size(), text, &length) != 0) return {};
  return std::string(text, length);
}

}  // namespace

SdesKeys::SdesKeys() { rand_bytes(localKey_.data(), localKey_.size()); }

SdesKeys::~SdesKeys() {
  std::memset(localKey_.data(), 0, localKey_.size());
  std::memset(remoteKey_.data(), 0, remoteKey_.size());
  std::memset(startedKey_.data(), 0, startedKey_.size());
}

bool SdesKeys::TakeRemote(const sdp_media* media) {
  Parsed parsed;
  if (sdp_media_rattr_apply(media, "crypto", &TakeFirst, &parsed) == nullptr) return false;
  tag_ = parsed.tag;
  suite_ = parsed.suite;
  remoteKey_ = parsed.key;
  haveRemote_ = true;
  return true;
}

int SdesKeys::PutLocal(sdp_media* media, bool offer) const {
  std::string key = Inline(localKey_);
  if (key.empty()) return ENOMEM;
  sdp_media_del_lattr(media, "crypto");
  if (!offer) {
    return sdp_media_set_lattr(media, false, "crypto", "%s %s inline:%s", tag_.c_str(),
                               suite_.c_str(), key.c_str());
  }
  int err = 0;
  int tag = 1;
  for (const Suite& suite : kSuites) {
    if (err == 0) {
      err = sdp_media_set_lattr(media, false, "crypto", "%d %s inline:%s", tag++, suite.name,
                                key.c_str());
    }
  }
  return err;
}

int SdesKeys::Start(SrtpSession* session, udp_sock* socket) {
  if (!haveRemote_) return EPROTO;
  if (session->Keyed() && startedSuite_ == suite_ && startedKey_ == remoteKey_) return 0;
  int err = session->Attach(socket);
  if (err == 0) {
    err = session->Key(FindSuite(suite_)->suite, localKey_.data(), localKey_.size(),
                       remoteKey_.data(), remoteKey_.size());
  }
  if (err != 0) return err;
  startedSuite_ = suite_;
  startedKey_ = remoteKey_;
  return 0;
}

}  // namespace sipline
