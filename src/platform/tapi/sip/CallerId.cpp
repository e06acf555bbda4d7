#include "platform/tapi/sip/CallerId.h"

#include <strings.h>
#include <algorithm>
#include <cctype>

namespace sipline {

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = std::char_traits<char>::length(prefix);
  return text.size() >= n && ::strncasecmp(text.c_str(), prefix, n) == 0;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The URI of a header value, with a display name ("Name" <uri>;tag=..) or bare (uri;tag=..).
std::string UriOf(const std::string& header) {
  size_t open = std::string::npos;
  bool quoted = false;
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] == '\\' && quoted) {
      ++i;
    } else if (header[i] == '"') {
      quoted = !quoted;
    } else if (header[i] == '<' && !quoted) {
      open = i;
      break;
    }
  }
  if (open != std::string::npos) {
    size_t close = header.find('>', open);
    if (close == std::string::npos) return {};
    return Trim(header.substr(open + 1, close - open - 1));
  }
  return Trim(header.substr(0, header.find(';')));
}

// The user of sip:user:password@host, or the number of tel:number;params.
std::string UserOf(const std::string& uri) {
  if (StartsWithNoCase(uri, "tel:")) return uri.substr(4, uri.find(';') - 4);
  size_t schemeEnd;
  if (StartsWithNoCase(uri, "sip:")) {
    schemeEnd = 4;
  } else if (StartsWithNoCase(uri, "sips:")) {
    schemeEnd = 5;
  } else {
    return {};
  }
  size_t at = uri.find('@', schemeEnd);
  if (at == std::string::npos) return {};
  std::string userinfo = uri.substr(schemeEnd, at - schemeEnd);
  return userinfo.substr(0, userinfo.find(':'));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded; a malformed escape stays as written.
std::string Decoded(const std::string& user) {
  std::string text;
  for (size_t i = 0; i < user.size(); ++i) {
    char c = user[i];
    if (c == '%' && i + 2 < user.size() && HexValue(user[i + 1]) >= 0 &&
        HexValue(user[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(user[i + 1]) * 16 + HexValue(user[i + 2]));
      i += 2;
    }
    text.push_back(c);
  }
  return text;
}

// RFC 3323/3325: "id", "user" and "header" each ask to keep the caller's identity hidden.
bool AsksForPrivacy(const std::string& privacy) {
  std::string token;
  auto hides = [&] {
    return ::strcasecmp(token.c_str(), "id") == 0 || ::strcasecmp(token.c_str(), "user") == 0 ||
           ::strcasecmp(token.c_str(), "header") == 0;
  };
  for (char c : privacy + ";") {
    if (c == ';' || c == ',' || c == ' ' || c == '\t') {
      if (hides()) return true;
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  return false;
}

}  // namespace

std::string CallerIdOf(const CallerHeaders& headers) {
  if (AsksForPrivacy(headers.privacy)) return {};
  std::string user;
  if (headers.trustAsserted) {
    for (const std::string& identity : headers.assertedIdentities) {
      user = UserOf(UriOf(identity));
      if (!user.empty()) break;
    }
  }
  if (user.empty()) user = UserOf(UriOf(headers.from));
  std::string id = tapi::PrintableCallerId(Decoded(user));
  if (::strcasecmp(id.c_str(), "anonymous") == 0) return {};
  return id;
}

}  // namespace sipline
