#include "platform/tapi/modem/CallerIdReport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace modemline {
namespace {

// A caller-ID message as the exchange sends it, checksum included, in hex.
std::string Message(std::uint8_t type, const std::string& body) {
  std::vector<std::uint8_t> bytes{type, static_cast<std::uint8_t>(body.size())};
  bytes.insert(bytes.end(), body.begin(), body.end());
  std::uint8_t sum = 0;
  for (std::uint8_t byte : bytes) sum = static_cast<std::uint8_t>(sum + byte);
  bytes.push_back(static_cast<std::uint8_t>(-sum));
  std::string hex;
  char digits[3];
  for (std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    hex += digits;
  }
  return hex;
}

std::string Parameters(const std::vector<std::pair<std::uint8_t, std::string>>& parameters) {
  std::string body;
  for (const auto& [type, value] : parameters) {
    body += static_cast<char>(type);
    body += static_cast<char>(value.size());
    body += value;
  }
  return body;
}

TEST(CallerIdReport, TheNumberElseTheNameElseNone) {
  struct Case {
    std::vector<std::string> lines;
    std::string callerId;
  };
  const std::vector<Case> cases = {
      {{"DATE = 1218", "TIME = 1832", "NMBR = 5551234"}, "5551234"},
      {{"DATE=0101", "TIME=0000", "NMBR=5551234", "NAME=JOHN DOE"}, "5551234"},
      {{"NAME = JOHN DOE", "NMBR = 5551234"}, "5551234"},
      {{"TIME = 1832", "NAME = JOHN DOE"}, "JOHN DOE"},
      // Out of area: the name (often a place or "WIRELESS CALLER") identifies nobody.
      {{"NMBR = O", "NAME = JANE ROE"}, ""},
      {{"NMBR = ", "NAME = JANE ROE"}, "JANE ROE"},
      {{"NMBR = P"}, ""},
      {{"nmbr = p"}, ""},
      {{"NMBR = O"}, ""},
      {{"NMBR = O", "NAME = O"}, ""},
      {{"NMBR = P", "NAME = JOHN DOE"}, ""},  // a private caller stays private
      {{"NAME = P"}, ""},
      {{"DATE = 1218", "MESG = 060342"}, ""},
      {{"NMBR =   +49 30 1234  "}, "+49 30 1234"},
      {{"NMBR = "}, ""},
      {{"DATE = 1218", "DDN_NMBR= 5551234"}, "5551234"},
  };
  for (const Case& c : cases) {
    CallerIdReport report;
    for (const std::string& line : c.lines) EXPECT_TRUE(report.Take(line)) << line;
    EXPECT_EQ(report.CallerId(), c.callerId) << c.lines.front();
  }
}

TEST(CallerIdReport, AWholeMessageInMesgIsDecoded) {
  struct Case {
    std::string name;
    std::string message;
    std::string callerId;
  };
  const std::string when = "12181832";
  const std::vector<Case> cases = {
      {"MDMF, number and name",
       Message(0x80, Parameters({{0x01, when}, {0x02, "5551234"}, {0x07, "JOHN DOE"}})), "5551234"},
      {"MDMF, name alone", Message(0x80, Parameters({{0x01, when}, {0x07, "JOHN DOE"}})),
       "JOHN DOE"},
      {"MDMF, out of area with a name",
       Message(0x80, Parameters({{0x01, when}, {0x04, "O"}, {0x07, "JANE"}})), ""},
      {"MDMF, private", Message(0x80, Parameters({{0x04, "P"}, {0x08, "P"}})), ""},
      // ETSI's parameter 3 is the number called: this line's own.
      {"MDMF, the number called is not the caller's",
       Message(0x80, Parameters({{0x03, "5550000"}, {0x02, "5551234"}})), "5551234"},
      {"SDMF, a number", Message(0x04, when + "5551234"), "5551234"},
      {"SDMF, private", Message(0x04, when + "P"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::string spelling : {"MESG = " + c.message, "MESG=" + c.message}) {
      CallerIdReport report;
      EXPECT_TRUE(report.Take(spelling)) << spelling;
      EXPECT_TRUE(report.Complete());
      EXPECT_EQ(report.CallerId(), c.callerId) << spelling;
    }
  }
  CallerIdReport lower;
  std::string message = Message(0x04, when + "5550199");
  for (char& c : message) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(lower.Take("MESG = " + message));
  EXPECT_EQ(lower.CallerId(), "5550199");
}

TEST(CallerIdReport, AMesgThatIsNoWholeMessageNamesNobody) {
  std::string good = Message(0x80, Parameters({{0x02, "5551234"}}));
  std::string badSum = good;
  badSum.back() = badSum.back() == '0' ? '1' : '0';
  // A number of 9 bytes of which 7 came.
  std::string overrun = Message(0x80, std::string{'\x02', '\x09'} + "5551234");
  for (const std::string& value :
       {badSum, good.substr(0, good.size() - 2), overrun, std::string("060342"),
        Message(0x82, Parameters({{0x0B, "\xff"}})), std::string("80 zz"), std::string("")}) {
    CallerIdReport report;
    EXPECT_TRUE(report.Take("MESG = " + value)) << value;
    EXPECT_FALSE(report.Complete()) << value;
    EXPECT_EQ(report.CallerId(), "") << value;
  }
}

TEST(CallerIdReport, OtherLinesAreNoPartOfIt) {
  CallerIdReport report;
  for (const char* line : {"RING", "OK", "A=B", "131,\"ULAW\",8,0,8000,0,0", "NUMBER = 5"}) {
    EXPECT_FALSE(report.Take(line)) << line;
  }
  EXPECT_TRUE(report.Empty());
}

TEST(CallerIdReport, CompleteOnceNumberAndNameHaveCome) {
  CallerIdReport report;
  report.Take("NMBR = 5551234");
  EXPECT_FALSE(report.Complete());
  report.Take("NAME = JOHN DOE");
  EXPECT_TRUE(report.Complete());
}

TEST(CallerIdReport, WhatCallersSendIsMadeHarmless) {
  CallerIdReport report;
  report.Take(std::string("NMBR = 555\x1b[2J\x07") + "1234\x7f");
  EXPECT_EQ(report.CallerId(), "555[2J1234");
  CallerIdReport longOne;
  longOne.Take("NAME = " + std::string(200, 'N'));
  EXPECT_EQ(longOne.CallerId().size(), 64u);
}

}  // namespace
}  // namespace modemline
