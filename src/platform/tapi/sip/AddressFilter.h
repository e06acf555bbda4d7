#pragma once
// Which network addresses may call a line: single addresses and CIDR ranges, IPv4 and IPv6.
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sipline {

struct IpAddress {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

  static std::optional<IpAddress> Parse(const std::string& text);
  // An IPv4-mapped IPv6 address comes back as IPv4.
  static std::optional<IpAddress> FromSockaddr(const sockaddr* address);
  bool operator==(const IpAddress&) const = default;
};

class AddressFilter {
 public:
  // "192.0.2.1, 198.51.100.0/24, ::1"; nullopt with the offending entry in *error.
  static std::optional<AddressFilter> Parse(const std::string& list, std::string* error);

  void Add(const IpAddress& address);  // as a range of one address
  bool Allows(const IpAddress& address) const;
  bool Allows(const sockaddr* address) const;
  bool Empty() const { return ranges_.empty(); }

 private:
  struct Range {
    IpAddress base;
    int prefixBits;
  };
  std::vector<Range> ranges_;
};

}  // namespace sipline
