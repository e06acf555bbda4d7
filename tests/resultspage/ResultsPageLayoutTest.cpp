// The page's layout in headless Chromium, served by the page's own server with results
// made up for each case: it fits a studio screen and a phone held upright without
// scrolling, and the votes-per-minute line covers the minutes it has, no more. Screenshots
// are left in the build folder for a person to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Chromium.h"
#include "resultspage/ResultsServer.h"

namespace {

using namespace std::chrono_literals;

// Results with every footer line present: other keys, unreadable lines, repeats set aside.
// `labels` are JSON strings, quotes and all, for the options 0, 1, ...
std::string Results(int options, const std::string& minutes,
                    const std::vector<std::string>& labels = {}) {
  std::string json =
      "{\"policy\":\"first\",\"policyName\":\"first vote per caller ID\","
      "\"anonymous\":\"drop\",\"options\":[";
  for (int digit = 0; digit <= options; ++digit) {
    if (digit > 0) json += ",";
    json += "{\"option\":" + std::to_string(digit) +
            ",\"votes\":" + std::to_string(1000 * (digit + 1)) + ",\"share\":0.1";
    if (static_cast<std::size_t>(digit) < labels.size()) json += ",\"label\":" + labels[digit];
    json += "}";
  }
  json +=
      "],\"otherDigits\":[{\"digit\":9,\"votes\":4}],\"total\":123456,\"otherVotes\":4,"
      "\"unreadable\":2,\"entries\":130000,\"setAside\":17,\"setAsideRepeats\":12,"
      "\"setAsideAnonymous\":5,\"votesPerMinute\":[" +
      minutes + "],\"version\":3}";
  return json;
}

class ResultsPageLayout : public ::testing::Test {
 protected:
  void Show(const std::string& results, int rows) {
    feed_.Publish(results);
    int port = server_.Start({"127.0.0.1", 0});
    ASSERT_GT(port, 0);
    chromium_.emplace(folder_.Path());
    ASSERT_TRUE(chromium_->OpenPage()) << chromium_->Errors();
    ASSERT_TRUE(chromium_->Command("Page.navigate",
                                   "{\"url\":\"http://127.0.0.1:" + std::to_string(port) + "/\"}"));
    ASSERT_TRUE(chromium_->WaitFor("document.getElementById('status').textContent", "live", 15s));
    ASSERT_TRUE(chromium_->WaitFor("String(document.querySelectorAll('.option').length)",
                                   std::to_string(rows), 10s));
  }
  void Screen(int width, int height, bool mobile) {
    ASSERT_TRUE(chromium_->Command("Emulation.setDeviceMetricsOverride",
                                   "{\"width\":" + std::to_string(width) +
                                       ",\"height\":" + std::to_string(height) +
                                       ",\"deviceScaleFactor\":" + (mobile ? "2" : "1") +
                                       ",\"mobile\":" + (mobile ? "true" : "false") + "}"));
  }

  peers::TempFolder folder_;
  resultspage::ResultsFeed feed_;
  resultspage::ResultsServer server_{feed_};
  std::optional<browser::Chromium> chromium_;
};

TEST_F(ResultsPageLayout, FitsStudioScreensAndAnUprightPhoneWithoutScrolling) {
  if (!browser::Chromium::Installed()) GTEST_SKIP() << "chromium is not installed";
  ASSERT_NO_FATAL_FAILURE(Show(Results(3, "40,52,61"), 4));
  // The lowest thing drawn, and whether the page is taller or wider than the screen.
  const std::string fits =
      "(() => { const parts = Array.from(document.querySelectorAll("
      "'footer p, footer figcaption, footer svg, #options div'));"
      "  const lowest = Math.max(...parts.map((part) => part.getBoundingClientRect().bottom));"
      "  const root = document.documentElement;"
      "  return lowest <= innerHeight && root.scrollHeight <= innerHeight &&"
      "    root.scrollWidth <= innerWidth ? 'fits' :"
      "    'lowest ' + lowest + ' page ' + root.scrollWidth + 'x' + root.scrollHeight +"
      "    ' screen ' + innerWidth + 'x' + innerHeight; })()";
  const struct {
    int width, height;
    bool mobile;
    const char* name;
  } screens[] = {
      {1280, 720, false, "1280x720"},    {1920, 1080, false, "1920x1080"},
      {1366, 768, false, "1366x768"},    {390, 844, true, "phone-390x844"},
      {360, 640, true, "phone-360x640"},
  };
  for (const auto& screen : screens) {
    ASSERT_NO_FATAL_FAILURE(Screen(screen.width, screen.height, screen.mobile));
    EXPECT_EQ(chromium_->Evaluate(fits), "fits") << screen.name;
    std::ofstream(std::string(SCREENSHOT_FOLDER "/results-layout-") + screen.name + ".png",
                  std::ios::binary)
        << chromium_->Screenshot();
  }
}

TEST_F(ResultsPageLayout, TenOptionsFitA720pScreenAndAPhone) {
  if (!browser::Chromium::Installed()) GTEST_SKIP() << "chromium is not installed";
  ASSERT_NO_FATAL_FAILURE(Show(Results(9, "40,52,61"), 10));
  const std::string fits =
      "String(document.documentElement.scrollHeight <= innerHeight && Math.max(...Array.from("
      "document.querySelectorAll('footer p, #options div')).map((part) =>"
      "  part.getBoundingClientRect().bottom)) <= innerHeight)";
  for (auto [width, height, mobile] : {std::tuple{1280, 720, false}, {390, 844, true}}) {
    ASSERT_NO_FATAL_FAILURE(Screen(width, height, mobile));
    EXPECT_EQ(chromium_->Evaluate(fits), "true") << width << "x" << height;
    std::ofstream(SCREENSHOT_FOLDER "/results-layout-ten-" + std::to_string(width) + ".png",
                  std::ios::binary)
        << chromium_->Screenshot();
  }
}

// Names are shown as text, never as markup, and a long one gives way to the bars and counts.
TEST_F(ResultsPageLayout, NamesAreTextAndLeaveRoomForTheBars) {
  if (!browser::Chromium::Installed()) GTEST_SKIP() << "chromium is not installed";
  ASSERT_NO_FATAL_FAILURE(Show(
      Results(3, "1",
              {"\"<script>window.injected = 1</script>\"", "\"Tom & Jerry &amp; <b>Co</b>\"",
               "\"<img src=x onerror=\\\"window.injected = 2\\\">\"",
               "\"Don't know yet, and a name far longer than any screen has room for beside its "
               "bar\""}),
      4));
  const struct {
    int digit;
    const char* text;
  } names[] = {{0, "<script>window.injected = 1</script>"},
               {1, "Tom & Jerry &amp; <b>Co</b>"},
               {2, "<img src=x onerror=\"window.injected = 2\">"}};
  for (const auto& [digit, text] : names) {
    EXPECT_EQ(chromium_->Evaluate("document.getElementById('name-" + std::to_string(digit) +
                                  "').textContent"),
              text);
  }
  EXPECT_EQ(chromium_->Evaluate("String(document.querySelectorAll('#options *').length)"),
            std::to_string(4 * 7));  // per row: the row, its five parts and the bar
  EXPECT_EQ(chromium_->Evaluate("String(window.injected)"), "undefined");
  // In each row the name lies between the key and the count (beside the bar, or over it on
  // a phone), the bar keeps a quarter of the screen, and nothing passes the right edge.
  const std::string inRow =
      "(() => { for (const row of document.querySelectorAll('.option')) {"
      "  const box = (name) => row.querySelector('.' + name).getBoundingClientRect();"
      "  const [key, label, track, votes, share] ="
      "    ['digit', 'name', 'track', 'votes', 'share'].map(box);"
      "  if (label.left < key.right || label.right > votes.left || track.right > votes.left ||"
      "      votes.right > share.left || share.right > innerWidth)"
      "    return row.id + ' overlaps';"
      "  if (track.width < innerWidth / 4) return row.id + ' has a narrow bar';"
      "} return 'fits'; })()";
  for (auto [width, height, mobile] : {std::tuple{1280, 720, false}, {390, 844, true}}) {
    ASSERT_NO_FATAL_FAILURE(Screen(width, height, mobile));
    EXPECT_EQ(chromium_->Evaluate(inRow), "fits") << width << "x" << height;
    EXPECT_EQ(chromium_->Evaluate("String(document.documentElement.scrollHeight <= innerHeight)"),
              "true");
    std::ofstream(SCREENSHOT_FOLDER "/results-layout-named-" + std::to_string(width) + ".png",
                  std::ios::binary)
        << chromium_->Screenshot();
  }
}

// The chart's width is the last hour: three minutes of votes take the three minutes at its
// right end, the rest of the hour stays empty.
TEST_F(ResultsPageLayout, TheRateLineCoversTheMinutesItHas) {
  if (!browser::Chromium::Installed()) GTEST_SKIP() << "chromium is not installed";
  ASSERT_NO_FATAL_FAILURE(Show(Results(3, "40,52,61"), 4));
  // The line's first and last x as shares of the chart's width.
  const std::string span =
      "(() => { const xs = document.getElementById('rate-line').getAttribute('points')"
      "  .trim().split(/\\s+/).map((point) => Number(point.split(',')[0]));"
      "  const width = document.getElementById('rate').viewBox.baseVal.width;"
      "  return (Math.min(...xs) / width).toFixed(3) + ' ' + (Math.max(...xs) / width).toFixed(3);"
      "})()";
  // Three minutes are two of the hour's 59 steps from one minute to the next.
  char expected[32];
  std::snprintf(expected, sizeof expected, "%.3f 1.000", 1.0 - 2.0 / 59);
  EXPECT_EQ(chromium_->Evaluate(span), expected);

  feed_.Publish(Results(3, "7"));
  ASSERT_TRUE(chromium_->WaitFor("document.getElementById('rate-now').textContent", "7", 10s));
  std::snprintf(expected, sizeof expected, "%.3f 1.000", 1.0 - 1.0 / 59);
  EXPECT_EQ(chromium_->Evaluate(span), expected) << "one minute is one step wide";

  std::string hour;
  for (int minute = 0; minute < 60; ++minute) hour += (minute ? "," : "") + std::to_string(minute);
  feed_.Publish(Results(3, hour));
  ASSERT_TRUE(chromium_->WaitFor("document.getElementById('rate-now').textContent", "59", 10s));
  EXPECT_EQ(chromium_->Evaluate(span), "0.000 1.000");
}

}  // namespace
