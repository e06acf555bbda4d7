#include "platform/tapi/sip/CallerId.h"

#include <gtest/gtest.h>

namespace sipline {
namespace {

std::string IdOf(const std::string& from, std::vector<std::string> asserted = {},
                 const std::string& privacy = "", bool trusted = false,
                 std::vector<std::string> remoteParty = {}) {
  return CallerIdOf({from, std::move(asserted), std::move(remoteParty), privacy, trusted}).callerId;
}

TEST(CallerId, UserPartOfTheRightHeader) {
  struct Case {
    CallerHeaders headers;
    const char* expected;
  };
  const Case cases[] = {
      {{"\"Anna\" <sip:0301234567@pbx.example.org>;tag=1", {}, {}, "", false}, "0301234567"},
      {{"sip:123@192.0.2.1;tag=x", {}, {}, "", false}, "123"},
      {{"<sips:+4930123@example.org;user=phone>", {}, {}, "", false}, "+4930123"},
      {{"<sip:alice:secret@example.org>", {}, {}, "", false}, "alice"},
      {{"<tel:+15551234;phone-context=x>", {}, {}, "", false}, "+15551234"},
      {{"\"a <b>\" <sip:42@h>", {}, {}, "", false}, "42"},
      {{"<sip:example.org>", {}, {}, "", false}, ""},
      {{"<mailto:a@b>", {}, {}, "", false}, ""},
      {{"<sip:trunk@pbx>", {"<sip:+4989777@pbx>", "<tel:+4989777>"}, {}, "", true}, "+4989777"},
      {{"<sip:trunk@pbx>", {"<tel:+4989777>"}, {}, "", true}, "+4989777"},
      // Only a trusted peer's word counts; anyone else could claim any number.
      {{"<sip:555@caller>", {"<sip:110@pbx>"}, {}, "", false}, "555"},
      {{"<sip:555@caller>", {"<sip:pbx>"}, {}, "", true}, "555"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CallerIdOf(c.headers).callerId, c.expected) << c.headers.from;
  }
}

TEST(CallerId, AnonymousAndWithheldCallersHaveNone) {
  EXPECT_EQ(IdOf("\"Anonymous\" <sip:anonymous@anonymous.invalid>", {}, "", false), "");
  EXPECT_EQ(IdOf("<sip:Anonymous@pbx>", {}, "", false), "");
  EXPECT_EQ(IdOf("<sip:123@pbx>", {"<sip:123@pbx>"}, "id", true), "");
  EXPECT_EQ(IdOf("<sip:123@pbx>", {}, "user; critical", false), "");
  EXPECT_EQ(IdOf("<sip:123@pbx>", {}, "none", false), "123");
}

TEST(CallerId, TheIdentityATrustedPeerAssertsAndWordsThatNameNoCaller) {
  struct Case {
    std::string from;
    std::vector<std::string> asserted;
    std::vector<std::string> remoteParty;
    bool trusted;
    std::string expected;
  };
  const std::string anonymous = "\"Anonymous\" <sip:anonymous@anonymous.invalid>;tag=1";
  const Case cases[] = {
      {anonymous,
       {},
       {"\"Anna\" <sip:+4930111@carrier>;party=calling;screen=yes"},
       true,
       "+4930111"},
      {anonymous, {}, {"<sip:+4930111@carrier>;privacy=off"}, true, "+4930111"},
      {anonymous, {}, {"<sip:+4930111@carrier>;privacy=name"}, true, "+4930111"},
      {anonymous, {}, {"<sip:+4930111@carrier>;privacy=full"}, true, ""},
      {anonymous, {}, {"<sip:+4930111@carrier>;Privacy=URI"}, true, ""},
      {"<sip:555@trunk>",
       {},
       {"<sip:110@pbx>;party=called", "<sip:777@pbx>;party=calling"},
       true,
       "777"},
      {"<sip:555@trunk>", {}, {"<sip:110@pbx>;party=called"}, true, "555"},
      {"<sip:555@trunk>", {"<sip:888@pbx>"}, {"<sip:777@pbx>"}, true, "888"},
      {"<sip:555@trunk>", {}, {"<sip:777@pbx>"}, false, "555"},
      // The network's word that the caller is anonymous stands; From does not overrule it.
      {"<sip:555@trunk>", {"<sip:anonymous@pbx>"}, {}, true, ""},
      {"<sip:Restricted@pbx>", {}, {}, false, ""},
      {"<sip:UNAVAILABLE@pbx>", {}, {}, false, ""},
      {"<tel:unknown>", {}, {}, false, ""},
      {"<sip:private@pbx>", {}, {}, false, ""},
      {"\"Restricted\" <sip:+4930123@pbx>", {}, {}, false, ""},
      {"Private <sip:+4930123@pbx>", {}, {}, false, ""},
      {"<sip:555@trunk>", {"\"unknown\" <sip:+4930123@pbx>"}, {}, true, ""},
      {"\"Unknown Caller\" <sip:+4930123@pbx>", {}, {}, false, "+4930123"},
      {"<sip:privately@pbx>", {}, {}, false, "privately"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IdOf(c.from, c.asserted, "", c.trusted, c.remoteParty), c.expected)
        << c.from << (c.asserted.empty() ? "" : c.asserted[0])
        << (c.remoteParty.empty() ? "" : c.remoteParty[0]);
  }
}

TEST(CallerId, ALongNumberIsCutAndSaysSo) {
  std::string longest(tapi::kMaxCallerIdLength, '7');
  CallerIdentity whole = CallerIdOf({"<sip:" + longest + "%0d@h>", {}, {}, "", false});
  EXPECT_EQ(whole.callerId, longest);
  EXPECT_FALSE(whole.cut);
  CallerIdentity cut = CallerIdOf({"<sip:" + longest + "8@h>", {}, {}, "", false});
  EXPECT_EQ(cut.callerId, longest);
  EXPECT_TRUE(cut.cut);
}

TEST(CallerId, DecodedAndFreeOfControlCharacters) {
  EXPECT_EQ(IdOf("<sip:%2B49%2030@h>", {}, "", false), "+49 30");
  // A line break would start a forged line in the pool file.
  EXPECT_EQ(IdOf("<sip:12%0d%0a99,1@h>", {}, "", false), "1299,1");
  EXPECT_EQ(IdOf("<sip:1%1b[2J2%7f3%00@h>", {}, "", false), "1[2J23");
  EXPECT_EQ(IdOf("<sip:50%zz%4@h>", {}, "", false), "50%zz%4");
  std::string longUser(500, '7');
  EXPECT_EQ(IdOf("<sip:" + longUser + "@h>", {}, "", false).size(), tapi::kMaxCallerIdLength);
}

}  // namespace
}  // namespace sipline
