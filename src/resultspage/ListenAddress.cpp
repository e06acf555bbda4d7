#include "resultspage/ListenAddress.h"

namespace resultspage {

namespace {

constexpr const char* kLoopback = "127.0.0.1";

bool ParsePort(const std::string& text, std::uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

std::string ListenAddress::UrlHost() const {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

bool ParseListenAddress(const std::string& text, ListenAddress* address) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    if (host.empty()) return false;
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
      port = text;
    } else {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (host.find(':') != std::string::npos) return false;  // IPv6 needs its brackets
    }
  }
  if (!ParsePort(port, &address->port)) return false;
  address->host = host.empty() ? kLoopback : host;
  return true;
}

}  // namespace resultspage
