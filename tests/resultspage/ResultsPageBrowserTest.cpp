// The built `quorvane --results-page` in a real browser: headless Chromium loads the page,
// a vote is appended to the pool file as the line monitor appends it, and the page shows
// the new count by itself. Screenshots at 1920x1080 and at a phone's size are left in the
// build folder for a person to look at.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "ChildProcess.h"
#include "Chromium.h"
#include "ResultsPage.h"

namespace {

using namespace std::chrono_literals;

void Append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

bool IsPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// The program beside its own settings file, which names the pool and the options; its page
// open in the browser.
class ResultsPageBrowser : public ::testing::Test {
 protected:
  void Open(const std::string& pool, int options = 3) {
    std::filesystem::copy_file(QUORVANE_EXECUTABLE, folder_.File("quorvane"));
    folder_.Write("quorvane.INI", "[main]\r\npoolfile=" + folder_.File("pool.txt") +
                                      "\r\noptions=" + std::to_string(options) + "\r\n");
    folder_.Write("pool.txt", pool);
    page_.emplace(
        "page", std::vector<std::string>{folder_.File("quorvane"), "--results-page", "127.0.0.1:0"},
        folder_.Path());
    std::string url = browser::WaitForPageAddress(*page_, 10s);
    ASSERT_NE(url, "") << page_->Errors();
    port_ = std::stoi(url.substr(url.rfind(':') + 1));
    chromium_.emplace(folder_.Path());
    ASSERT_TRUE(chromium_->OpenPage()) << chromium_->Errors();
    ASSERT_TRUE(chromium_->Command("Page.navigate", "{\"url\":\"" + url + "\"}"));
  }

  peers::TempFolder folder_;
  std::optional<peers::ChildProcess> page_;
  std::optional<browser::Chromium> chromium_;
  int port_ = 0;
};

// An event stream held open by a client that reads nothing: a viewer the server must make
// room for. The socket, and the first bytes of the answer in `answer`; -1 when the server did
// not answer.
int HoldEventStream(int port, std::string* answer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  char bytes[64];
  ssize_t got = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0 ||
      (got = ::recv(fd, bytes, sizeof bytes, 0)) <= 0) {
    ::close(fd);
    return -1;
  }
  answer->assign(bytes, static_cast<std::size_t>(got));
  return fd;
}

TEST_F(ResultsPageBrowser, ShowsANewVoteWithoutReloading) {
  if (!browser::Chromium::Installed()) GTEST_SKIP() << "chromium is not installed";
  ASSERT_NO_FATAL_FAILURE(Open("111,1\r\n222,1\r\n333,2\r\n,0\r\n"));
  peers::TempFolder& folder = folder_;
  peers::ChildProcess& page = *page_;
  browser::Chromium& chromium = *chromium_;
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

// A studio poll reaches millions: every count must stay inside its row, clear of its share,
// on a studio screen and on a phone.
TEST_F(ResultsPageBrowser, MillionsFitBesideTheirShare) {
  if (!browser::Chromium::Installed()) GTEST_SKIP() << "chromium is not installed";
  std::string pool;
  for (int i = 0; i < 1'234'567; ++i) pool += ",1\r\n";
  for (int i = 0; i < 7; ++i) pool += ",2\r\n";
  ASSERT_NO_FATAL_FAILURE(Open(pool));
  browser::Chromium& chromium = *chromium_;
  const std::string shown = "document.getElementById('votes-1').textContent.replace(/\\D/g, '')";
  ASSERT_TRUE(chromium.WaitFor(shown, "1234567", 15s)) << chromium.Evaluate(shown);
  // The first part of a row that runs into the next one, or the page's right edge; "fits".
  const std::string overlap =
      "(() => { for (const row of document.querySelectorAll('.option')) {"
      "  const parts = Array.from(row.children).map((part) => part.getBoundingClientRect());"
      "  for (let i = 0; i < parts.length; ++i) {"
      "    const next = i + 1 < parts.length ? parts[i + 1].left : innerWidth;"
      "    const part = row.children[i];"
      "    if (parts[i].right > next || part.scrollWidth > part.clientWidth)"
      "      return row.id + ' ' + part.className + ' ' + part.textContent;"
      "  } } return 'fits'; })()";
  EXPECT_EQ(chromium.Evaluate(overlap), "fits");
  ASSERT_TRUE(chromium.Command("Emulation.setDeviceMetricsOverride",
                               "{\"width\":390,\"height\":844,\"deviceScaleFactor\":2,"
                               "\"mobile\":true}"));
  EXPECT_EQ(chromium.Evaluate(overlap), "fits");
}

// Ten options on a studio screen: the whole page, down to the policy it counts by, fits
// 1920x1080 without scrolling.
TEST_F(ResultsPageBrowser, TenOptionsFitAStudioScreen) {
  if (!browser::Chromium::Installed()) GTEST_SKIP() << "chromium is not installed";
  std::string pool;
  for (int digit = 0; digit <= 9; ++digit) pool += "55501" + std::to_string(digit) + ",0\r\n";
  pool += "x\r\n,9\r\n";
  ASSERT_NO_FATAL_FAILURE(Open(pool, 9));
  browser::Chromium& chromium = *chromium_;
  ASSERT_TRUE(chromium.WaitFor("document.getElementById('total').textContent", "11", 15s));
  ASSERT_TRUE(chromium.Command("Emulation.setDeviceMetricsOverride",
                               "{\"width\":1920,\"height\":1080,\"deviceScaleFactor\":1,"
                               "\"mobile\":false}"));
  const std::string lowest =
      "String(Math.max(...Array.from(document.querySelectorAll('footer p, #options div'))"
      ".map((part) => part.getBoundingClientRect().bottom)) <= innerHeight)";
  EXPECT_EQ(chromium.Evaluate(lowest), "true");
  EXPECT_EQ(chromium.Evaluate("String(document.documentElement.scrollHeight <= innerHeight)"),
            "true");
}

// A page that found every event stream taken falls back to asking every few seconds, and
// goes live again once the viewers before it have gone.
TEST_F(ResultsPageBrowser, GoesLiveAgainOnceTheServerHasRoom) {
  if (!browser::Chromium::Installed()) GTEST_SKIP() << "chromium is not installed";
  std::vector<int> viewers;
  ASSERT_NO_FATAL_FAILURE(Open("111,1\r\n"));
  const std::string state = "document.getElementById('status').textContent";
  ASSERT_TRUE(chromium_->WaitFor(state, "live", 15s)) << chromium_->Evaluate(state);
  // The page's own stream and these fill the server; a reload now finds no room.
  for (std::string answer; viewers.size() < 32;) {
    int fd = HoldEventStream(port_, &answer);
    if (fd >= 0 && answer.rfind("HTTP/1.1 200", 0) == 0) {
      viewers.push_back(fd);
      continue;
    }
    if (fd >= 0) ::close(fd);
    break;
  }
  ASSERT_GT(viewers.size(), 0u);
  ASSERT_TRUE(chromium_->Command("Page.reload", "{}"));
  ASSERT_TRUE(chromium_->WaitFor(state, "updated every 5 s", 15s)) << chromium_->Evaluate(state);

  for (int fd : viewers) ::close(fd);
  // The server learns that a viewer went away when it writes to it: at each vote.
  bool live = false;
  for (int turn = 0; turn < 25 && !live; ++turn) {
    Append(folder_.File("pool.txt"), "222,2\r\n");
    live = chromium_->WaitFor(state, "live", 1s);
  }
  EXPECT_TRUE(live) << chromium_->Evaluate(state);
}

}  // namespace
