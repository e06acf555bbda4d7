#include "platform/tapi/modem/CallerIdReport.h"

#include <gtest/gtest.h>

#include <vector>

namespace modemline {
namespace {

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
      {{"NMBR = O", "NAME = JANE ROE"}, "JANE ROE"},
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
