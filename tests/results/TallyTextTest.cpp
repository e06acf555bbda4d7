// The three texts of one snapshot, whole, since scripts read them.
#include <gtest/gtest.h>

#include "results/Tally.h"
#include "results/TallyText.h"

namespace results {
namespace {

Snapshot Sample() {
  Tally tally({Policy::kFirst, Anonymous::kCount, 2});
  for (const char* line : {"a,0", "b,1", "c,1", "a,2", "d,8", "x"}) tally.AddLine(line);
  Snapshot shown;
  tally.Fill(&shown);
  shown.votesPerMinute = {4, 1};
  shown.files = {{"/srv/\"poll\"/pool.txt", 24, ""}};
  return shown;
}

TEST(TallyText, Table) {
  EXPECT_EQ(FormatTable(Sample(), true),
            "Policy: first vote per caller ID, anonymous callers counted; 1 set aside (1 repeat, 0 "
            "anonymous)\n"
            "Option      Votes    Share\n"
            "     0          1    33.3%  #############\n"
            "     1          2    66.7%  ###########################\n"
            "     2          0     0.0%  \n"
            " Total          3\n"
            "Other digits, not options of this poll: 8: 1\n"
            "Unreadable lines: 1\n"
            "Votes this minute: 1\n");
}

TEST(TallyText, Csv) {
  EXPECT_EQ(FormatCsv(Sample()),
            "option,votes,share\n0,1,0.3333\n1,2,0.6667\n2,0,0.0000\nother 8,1,\ntotal,3,\n"
            "unreadable,1,\nset aside,1,\npolicy,first,\nanonymous,count,\n");
}

TEST(TallyText, JsonLeavesPathsOutUnlessAsked) {
  std::string common =
      "{\"policy\":\"first\",\"policyName\":\"first vote per caller ID\",\"anonymous\":\"count\","
      "\"options\":[{\"option\":0,\"votes\":1,\"share\":0.3333},{\"option\":1,\"votes\":2,"
      "\"share\":0.6667},{\"option\":2,\"votes\":0,\"share\":0.0000}],\"otherDigits\":[{\"digit\":"
      "8,\"votes\":1}],\"total\":3,\"otherVotes\":1,\"unreadable\":1,\"entries\":5,\"setAside\":1,"
      "\"setAsideRepeats\":1,\"setAsideAnonymous\":0,\"votesPerMinute\":[4,1]";
  EXPECT_EQ(FormatJson(Sample(), false), common + ",\"version\":0}");
  EXPECT_EQ(FormatJson(Sample(), true),
            common +
                ",\"files\":[{\"path\":\"/srv/\\\"poll\\\"/pool.txt\",\"bytesRead\":24,"
                "\"problem\":\"\"}],\"version\":0}");
}

// Names beside the digits, in a column as wide as the longest (in characters, not bytes), a
// fourth CSV column quoted as CSV quotes, and a JSON string.
TEST(TallyText, NamedOptions) {
  Snapshot shown = Sample();
  shown.options[0].label = "Oui";
  shown.options[1].label = "Caf\xC3\xA9 \"cr\xC3\xA8me\", <b>&</b>";
  EXPECT_EQ(FormatTable(shown, false),
            "Policy: first vote per caller ID, anonymous callers counted; 1 set aside (1 repeat, 0 "
            "anonymous)\n"
            "Option  Name                        Votes    Share\n"
            "     0  Oui                             1    33.3%  #############\n"
            "     1  Caf\xC3\xA9 \"cr\xC3\xA8me\", <b>&</b>          2    66.7%  "
            "###########################\n"
            "     2                                  0     0.0%  \n"
            " Total                                  3\n"
            "Other digits, not options of this poll: 8: 1\n"
            "Unreadable lines: 1\n");
  EXPECT_EQ(FormatCsv(shown),
            "option,votes,share,name\n0,1,0.3333,\"Oui\"\n"
            "1,2,0.6667,\"Caf\xC3\xA9 \"\"cr\xC3\xA8me\"\", <b>&</b>\"\n2,0,0.0000,\"\"\n"
            "other 8,1,,\ntotal,3,,\nunreadable,1,,\nset aside,1,,\npolicy,first,,\n"
            "anonymous,count,,\n");
  std::string json = FormatJson(shown, false);
  EXPECT_NE(
      json.find("{\"option\":0,\"votes\":1,\"share\":0.3333,\"label\":\"Oui\"},"
                "{\"option\":1,\"votes\":2,\"share\":0.6667,\"label\":\"Caf\xC3\xA9 "
                "\\\"cr\xC3\xA8me\\\", <b>&</b>\"},{\"option\":2,\"votes\":0,\"share\":0.0000}"),
      std::string::npos)
      << json;
}

// A terminal gives CJK characters and most emoji two columns and combining marks none: the
// votes stay in one column under any name.
TEST(TallyText, NamesKeepTheColumnsOnATerminal) {
  Snapshot shown = Sample();
  shown.options[0].label = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
  shown.options[1].label = "Jo\xCC\x88rg";              // Jörg, its umlaut a combining mark
  shown.options[2].label = "\xF0\x9F\x91\x8D ok";       // 👍 ok
  EXPECT_EQ(FormatTable(shown, false),
            "Policy: first vote per caller ID, anonymous callers counted; 1 set aside (1 repeat, 0 "
            "anonymous)\n"
            "Option  Name       Votes    Share\n"
            "     0  \xE6\x97\xA5\xE6\x9C\xAC           1    33.3%  #############\n"
            "     1  Jo\xCC\x88rg           2    66.7%  ###########################\n"
            "     2  \xF0\x9F\x91\x8D ok          0     0.0%  \n"
            " Total                 3\n"
            "Other digits, not options of this poll: 8: 1\n"
            "Unreadable lines: 1\n");
}

// JSON is UTF-8, a path on Linux any bytes: one in Latin-1 must still give valid JSON.
TEST(TallyText, JsonPathsAreUtf8) {
  struct Case {
    const char* path;
    const char* json;
  };
  const Case cases[] = {
      {"/srv/caf\xe9.txt", "/srv/caf\\u00e9.txt"},          // Latin-1
      {"/srv/caf\xc3\xa9.txt", "/srv/caf\xc3\xa9.txt"},     // UTF-8, kept
      {"/srv/\xe2\x82\xac", "/srv/\xe2\x82\xac"},           // three bytes
      {"/srv/\xe2\x82", "/srv/\\u00e2\\u0082"},             // cut short
      {"/srv/\xc0\xaf", "/srv/\\u00c0\\u00af"},             // overlong
      {"/srv/\xed\xa0\x80", "/srv/\\u00ed\\u00a0\\u0080"},  // a surrogate
      {"/srv/a\tb", "/srv/a\\u0009b"},                      // control characters
  };
  for (const Case& c : cases) {
    Snapshot shown = Sample();
    shown.files = {{c.path, 0, ""}};
    std::string json = FormatJson(shown, true);
    std::string expected = std::string("\"files\":[{\"path\":\"") + c.json + "\"";
    EXPECT_NE(json.find(expected), std::string::npos) << c.path << "\n" << json;
  }
}

}  // namespace
}  // namespace results
