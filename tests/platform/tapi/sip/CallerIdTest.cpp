#include "platform/tapi/sip/CallerId.h"

#include <gtest/gtest.h>

namespace sipline {
namespace {

TEST(CallerId, UserPartOfTheRightHeader) {
  struct Case {
    CallerHeaders headers;
    const char* expected;
  };
  const Case cases[] = {
      {{"\"Anna\" <sip:0301234567@pbx.example.org>;tag=1", {}, "", false}, "0301234567"},
      {{"sip:123@192.0.2.1;tag=x", {}, "", false}, "123"},
      {{"<sips:+4930123@example.org;user=phone>", {}, "", false}, "+4930123"},
      {{"<sip:alice:secret@example.org>", {}, "", false}, "alice"},
      {{"<tel:+15551234;phone-context=x>", {}, "", false}, "+15551234"},
      {{"\"a <b>\" <sip:42@h>", {}, "", false}, "42"},
      {{"<sip:example.org>", {}, "", false}, ""},
      {{"<mailto:a@b>", {}, "", false}, ""},
      {{"<sip:trunk@pbx>", {"<sip:+4989777@pbx>", "<tel:+4989777>"}, "", true}, "+4989777"},
      {{"<sip:trunk@pbx>", {"<tel:+4989777>"}, "", true}, "+4989777"},
      // Only the registrar's word counts; anyone else could claim any number.
      {{"<sip:555@caller>", {"<sip:110@pbx>"}, "", false}, "555"},
      {{"<sip:555@caller>", {"<sip:pbx>"}, "", true}, "555"},
  };
  for (const Case& c : cases) EXPECT_EQ(CallerIdOf(c.headers), c.expected) << c.headers.from;
}

TEST(CallerId, AnonymousAndWithheldCallersHaveNone) {
  EXPECT_EQ(CallerIdOf({"\"Anonymous\" <sip:anonymous@anonymous.invalid>", {}, "", false}), "");
  EXPECT_EQ(CallerIdOf({"<sip:Anonymous@pbx>", {}, "", false}), "");
  EXPECT_EQ(CallerIdOf({"<sip:123@pbx>", {"<sip:123@pbx>"}, "id", true}), "");
  EXPECT_EQ(CallerIdOf({"<sip:123@pbx>", {}, "user; critical", false}), "");
  EXPECT_EQ(CallerIdOf({"<sip:123@pbx>", {}, "none", false}), "123");
}

TEST(CallerId, DecodedAndFreeOfControlCharacters) {
  EXPECT_EQ(CallerIdOf({"<sip:%2B49%2030@h>", {}, "", false}), "+49 30");
  // A line break would start a forged line in the pool file.
  EXPECT_EQ(CallerIdOf({"<sip:12%0d%0a99,1@h>", {}, "", false}), "1299,1");
  EXPECT_EQ(CallerIdOf({"<sip:1%1b[2J2%7f3%00@h>", {}, "", false}), "1[2J23");
  EXPECT_EQ(CallerIdOf({"<sip:50%zz%4@h>", {}, "", false}), "50%zz%4");
  std::string longUser(500, '7');
  EXPECT_EQ(CallerIdOf({"<sip:" + longUser + "@h>", {}, "", false}).size(),
            tapi::kMaxCallerIdLength);
}

}  // namespace
}  // namespace sipline
