#include "resultspage/ListenAddress.h"

#include <gtest/gtest.h>

namespace resultspage {
namespace {

struct Case {
  const char* text;
  bool valid;
  const char* host;
  std::uint16_t port;
};

TEST(ListenAddress, LoopbackUnlessAnAddressIsGiven) {
  const Case cases[] = {
      {"8080", true, "127.0.0.1", 8080},
      {":8080", true, "127.0.0.1", 8080},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"[::1]:9000", true, "::1", 9000},
      {"127.0.0.2:0", true, "127.0.0.2", 0},
      {"", false, "", 0},
      {"host:", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:80x", false, "", 0},
      {"::1:80", false, "", 0},
      {"[::1]80", false, "", 0},
      {"[]:80", false, "", 0},
      {"host:-1", false, "", 0},
      {"host:123456", false, "", 0},
  };
  for (const Case& c : cases) {
    ListenAddress address;
    ASSERT_EQ(ParseListenAddress(c.text, &address), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
  }
  ListenAddress v6{"::1", 80};
  EXPECT_EQ(v6.UrlHost(), "[::1]");
}

}  // namespace
}  // namespace resultspage
