// The built `quorvane --results-page` in a real browser: headless Chromium loads the page,
// a vote is appended to the pool file as the line monitor appends it, and the page shows
// the new count by itself. Screenshots at 1920x1080 and at a phone's size are left in the
// build folder for a person to look at.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "Chromium.h"
#include "ResultsPage.h"

namespace {

using namespace std::chrono_literals;

void Append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

bool IsPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

TEST(ResultsPageBrowser, ShowsANewVoteWithoutReloading) {
  if (!browser::Chromium::Installed()) GTEST_SKIP() << "chromium is not installed";
  peers::TempFolder folder;
  // The program beside its own settings file, which names the pool and three options.
  std::filesystem::copy_file(QUORVANE_EXECUTABLE, folder.File("quorvane"));
  folder.Write("quorvane.INI",
               "[main]\r\npoolfile=" + folder.File("pool.txt") + "\r\noptions=3\r\n");
  folder.Write("pool.txt", "111,1\r\n222,1\r\n333,2\r\n,0\r\n");
  peers::ChildProcess page("page", {folder.File("quorvane"), "--results-page", "127.0.0.1:0"},
                           folder.Path());
  std::string url = browser::WaitForPageAddress(page, 10s);
  ASSERT_NE(url, "") << page.Errors();

  browser::Chromium chromium(folder.Path());
  ASSERT_TRUE(chromium.OpenPage()) << chromium.Errors();
  ASSERT_TRUE(chromium.Command("Page.navigate", "{\"url\":\"" + url + "\"}"));
  const std::string shown = browser::ShownCounts(1);
  ASSERT_TRUE(chromium.WaitFor(shown, "live 2 4", 15s)) << chromium.Evaluate(shown);

  auto appended = std::chrono::steady_clock::now();
  Append(folder.File("pool.txt"), "444,1\r\n");
  EXPECT_TRUE(chromium.WaitFor(shown, "live 3 5", 10s)) << chromium.Evaluate(shown);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - appended);
  std::printf("the page showed the vote after %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_EQ(chromium.Evaluate("document.getElementById('share-1').textContent"), "60%");

  std::string screen = chromium.Screenshot();
  EXPECT_TRUE(IsPng(screen));
  std::ofstream(SCREENSHOT_FOLDER "/results-page-1920x1080.png", std::ios::binary) << screen;

  // A phone: nothing may stick out sideways.
  ASSERT_TRUE(chromium.Command("Emulation.setDeviceMetricsOverride",
                               "{\"width\":390,\"height\":844,\"deviceScaleFactor\":2,"
                               "\"mobile\":true}"));
  EXPECT_EQ(chromium.Evaluate("document.documentElement.scrollWidth <= 390"), "true");
  std::string phone = chromium.Screenshot();
  EXPECT_TRUE(IsPng(phone));
  std::ofstream(SCREENSHOT_FOLDER "/results-page-phone.png", std::ios::binary) << phone;

  // Stopped while the page still holds its event stream open.
  EXPECT_EQ(page.Stop(false, 5s), 0) << page.Errors();
}

}  // namespace
