#include "platform/tapi/sip/CallerId.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <optional>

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

// The display name before the <uri>, unquoted: "Name" <uri> or Name <uri>; "" for a bare URI.
std::string DisplayNameOf(const std::string& header) {
  std::string value = Trim(header);
  if (!value.empty() && value.front() == '"') {
    std::string name;
    for (size_t i = 1; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) {
        name.push_back(value[++i]);
      } else if (value[i] == '"') {
        break;
      } else {
        name.push_back(value[i]);
      }
    }
    return Trim(name);
  }
  size_t open = value.find('<');
  return open == std::string::npos ? std::string() : Trim(value.substr(0, open));
}

// The header's parameters after its address: ";party=calling;privacy=full" of <uri>;...
std::string ParametersOf(const std::string& header) {
  size_t close = header.rfind('>');
  size_t start = header.find(';', close == std::string::npos ? 0 : close);
  return start == std::string::npos ? std::string() : header.substr(start);
}

// The value of parameter `name` in ";a=b;c=d", lower case; "" when absent.
std::string ParameterOf(const std::string& parameters, const char* name) {
  std::string lower;
  for (char c : parameters)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::string key = std::string(";") + name + "=";
  size_t at = lower.find(key);
  if (at == std::string::npos) return {};
  size_t start = at + key.size();
  return Trim(lower.substr(start, lower.find(';', start) - start));
}

// What networks and phones write where a number is withheld or unknown.
bool NamesNoCaller(const std::string& text) {
  for (const char* word : {"anonymous", "restricted", "unavailable", "unknown", "private"}) {
    if (::strcasecmp(text.c_str(), word) == 0) return true;
  }
  return false;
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

struct Identity {
  std::string displayName;
  std::string user;
};

Identity IdentityOf(const std::string& header) {
  return {DisplayNameOf(header), UserOf(UriOf(header))};
}

// The first asserted identity that names a user: P-Asserted-Identity first, then the calling
// party of Remote-Party-ID. nullopt when none does, or when Remote-Party-ID withholds it.
std::optional<Identity> AssertedIdentity(const CallerHeaders& headers, bool* withheld) {
  for (const std::string& value : headers.assertedIdentities) {
    Identity identity = IdentityOf(value);
    if (!identity.user.empty()) return identity;
  }
  for (const std::string& value : headers.remotePartyIds) {
    std::string parameters = ParametersOf(value);
    std::string party = ParameterOf(parameters, "party");
    if (!party.empty() && party != "calling") continue;
    std::string privacy = ParameterOf(parameters, "privacy");
    if (privacy == "full" || privacy == "uri") {
      *withheld = true;
      return std::nullopt;
    }
    Identity identity = IdentityOf(value);
    if (!identity.user.empty()) return identity;
  }
  return std::nullopt;
}

// Printable characters beyond what a caller ID holds.
bool TooLong(const std::string& text) {
  std::size_t printable = 0;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) ++printable;
  }
  return printable > tapi::kMaxCallerIdLength;
}

}  // namespace

CallerIdentity CallerIdOf(const CallerHeaders& headers) {
  if (AsksForPrivacy(headers.privacy)) return {};
  std::optional<Identity> identity;
  if (headers.trustAsserted) {
    bool withheld = false;
    identity = AssertedIdentity(headers, &withheld);
    if (withheld) return {};
  }
  if (!identity) identity = IdentityOf(headers.from);
  std::string user = Decoded(identity->user);
  if (NamesNoCaller(identity->displayName) || NamesNoCaller(tapi::PrintableCallerId(user))) {
    return {};
  }
  return {tapi::PrintableCallerId(user), TooLong(user)};
}

}  // namespace sipline
