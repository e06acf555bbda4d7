// Inputs the fuzz targets found, kept as cases of the regular tests.
#include <gtest/gtest.h>

#include "platform/tapi/sip/AddressFilter.h"
#include "platform/tapi/sip/SipConfig.h"

namespace sipline {
namespace {

using namespace std::string_literals;

// An address with a NUL inside read as the address before it, and the rest of the value
// (here a password pasted after it) went into what the line shows.
TEST(FoundByFuzzing, AnAddressWithANulInsideIsNoAddress) {
  const std::string withNul = "127.0.0.8\0pw-secret"s;
  EXPECT_FALSE(IpAddress::Parse(withNul));
  EXPECT_FALSE(ParseEndpoint(withNul + ":5060", 5060));
  std::string error;
  EXPECT_FALSE(AddressFilter::Parse("10.0.0.0/8, " + withNul, &error));
  tapi::LineSection section{"poll", {{"type", "sip"}, {"listen", withNul}}};
  EXPECT_FALSE(ParseSipLineConfig(section, &error));
}

}  // namespace
}  // namespace sipline
