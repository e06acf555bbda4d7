// The labels file: what it names, and each way a file can be wrong, with the line that is.
#include "results/OptionLabels.h"

#include <gtest/gtest.h>

namespace results {
namespace {

TEST(OptionLabels, NamesTheOptionsItHasALineFor) {
  OptionLabels labels;
  std::string error;
  ASSERT_TRUE(
      ParseOptionLabels("\xEF\xBB\xBF# the studio's names\r\n"
                        "0=Yes\r\n"
                        " 1 =  No \r\n"
                        "\r\n"
                        "2=Don't know = later\n"
                        "3=\n"
                        "9=Ja, bitte \xC3\xA4\xE2\x82\xAC <b>&amp;</b>",
                        &labels, &error))
      << error;
  EXPECT_EQ(labels[0], "Yes");
  EXPECT_EQ(labels[1], "No");
  EXPECT_EQ(labels[2], "Don't know = later");
  EXPECT_EQ(labels[3], "");
  EXPECT_EQ(labels[4], "");
  EXPECT_EQ(labels[9], "Ja, bitte \xC3\xA4\xE2\x82\xAC <b>&amp;</b>");
}

TEST(OptionLabels, AFileThatIsWrongSaysWhereAndChangesNothing) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"0=Yes\nYes\n", "line 2: not DIGIT=NAME"},
      {"10=Ten\n", "line 1: \"10\" is not a digit 0 to 9"},
      {"=Nothing\n", "line 1: \"\" is not a digit 0 to 9"},
      {"a=Yes\n", "line 1: \"a\" is not a digit 0 to 9"},
      {"1=Yes\n\n1=No\n", "line 3: 1 is named twice"},
      {"1=Caf\xE9\n", "line 1: the name is not UTF-8 text"},
      {"1=\xC0\xAF\n", "line 1: the name is not UTF-8 text"},
      {"1=Yes\x1B[2J\n", "line 1: a name may not hold control characters"},
      {"1=Yes\tNo\n", "line 1: a name may not hold control characters"},
      {"1=Yes\xC2\x9BNo\n", "line 1: a name may not hold control characters"},
  };
  for (const auto& [text, expected] : cases) {
    OptionLabels labels;
    labels[5] = "kept";
    std::string error;
    EXPECT_FALSE(ParseOptionLabels(text, &labels, &error)) << text;
    EXPECT_EQ(error, expected) << text;
    EXPECT_EQ(labels[5], "kept") << text;
  }
}

}  // namespace
}  // namespace results
