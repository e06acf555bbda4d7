#include "platform/tapi/sip/AddressFilter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace sipline {

namespace {

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

bool PrefixMatches(const IpAddress& a, const IpAddress& b, int bits) {
  int whole = bits / 8;
  if (std::memcmp(a.bytes.data(), b.bytes.data(), static_cast<size_t>(whole)) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a.bytes[static_cast<size_t>(whole)] & mask) ==
         (b.bytes[static_cast<size_t>(whole)] & mask);
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(const std::string& text) {
  // inet_pton reads up to a NUL; whatever followed it would pass unread.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  IpAddress address;
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    std::memcpy(address.bytes.data(), &v4, 4);
    return address;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    address.ipv6 = true;
    std::memcpy(address.bytes.data(), &v6, 16);
    return address;
  }
  return std::nullopt;
}

std::optional<IpAddress> IpAddress::FromSockaddr(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  IpAddress address;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(address.bytes.data(), &in->sin_addr, 4);
    return address;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      std::memcpy(address.bytes.data(), in6->sin6_addr.s6_addr + 12, 4);
      return address;
    }
    address.ipv6 = true;
    std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
    return address;
  }
  return std::nullopt;
}

std::optional<AddressFilter> AddressFilter::Parse(const std::string& list, std::string* error) {
  AddressFilter filter;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = Trim(list.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;
    std::string host = entry;
    int bits = -1;
    size_t slash = entry.find('/');
    if (slash != std::string::npos) {
      host = entry.substr(0, slash);
      std::string prefix = entry.substr(slash + 1);
      auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
      if (ec != std::errc() || end != prefix.data() + prefix.size() || prefix.empty()) bits = -2;
    }
    std::optional<IpAddress> base = IpAddress::Parse(host);
    int maxBits = base && base->ipv6 ? 128 : 32;
    if (!base || bits == -2 || bits > maxBits || (slash != std::string::npos && bits < 0)) {
      *error = "not an address or address/prefix: \"" + entry + "\"";
      return std::nullopt;
    }
    filter.ranges_.push_back({*base, bits < 0 ? maxBits : bits});
  }
  return filter;
}

void AddressFilter::Add(const IpAddress& address) {
  ranges_.push_back({address, address.ipv6 ? 128 : 32});
}

bool AddressFilter::Allows(const IpAddress& address) const {
  for (const Range& range : ranges_) {
    if (range.base.ipv6 == address.ipv6 && PrefixMatches(range.base, address, range.prefixBits)) {
      return true;
    }
  }
  return false;
}

bool AddressFilter::Allows(const sockaddr* address) const {
  std::optional<IpAddress> ip = IpAddress::FromSockaddr(address);
  return ip && Allows(*ip);
}

}  // namespace sipline
