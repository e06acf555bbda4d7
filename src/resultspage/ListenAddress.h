#pragma once
// Where the results page listens: "PORT", ":PORT", "ADDR:PORT" or "[IPv6]:PORT". Without an
// address only this machine can see the page: the loopback address.
#include <cstdint>
#include <string>

namespace resultspage {

struct ListenAddress {
  std::string host;             // as the socket layer takes it, without brackets
  std::uint16_t port = 0;       // 0: any free port
  std::string UrlHost() const;  // with brackets for IPv6
};

bool ParseListenAddress(const std::string& text, ListenAddress* address);

}  // namespace resultspage
