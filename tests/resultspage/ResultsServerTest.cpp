// The page's server on loopback, asked by a real HTTP client: what it serves, what it
// refuses, and the event stream.
#include "resultspage/ResultsServer.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace resultspage {
namespace {

using namespace std::chrono_literals;

class ResultsServerTest : public testing::Test {
 protected:
  void SetUp() override {
    feed_.Publish("{\"total\":1}");
    port_ = server_.Start({"127.0.0.1", 0});
    ASSERT_GT(port_, 0);
  }
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(5, 0);
    return client;
  }

  ResultsFeed feed_;
  ResultsServer server_{feed_};
  int port_ = -1;
};

TEST_F(ResultsServerTest, ServesThePageAndTheResults) {
  auto client = Client();
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<script src=\"/page.js\">"), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"),
            std::string::npos);
  for (const char* path : {"/page.js", "/page.css"}) {
    auto file = client.Get(path);
    ASSERT_TRUE(file) << path;
    EXPECT_EQ(file->status, 200) << path;
    EXPECT_FALSE(file->body.empty()) << path;
  }
  auto json = client.Get("/results.json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->body, "{\"total\":1}");
  EXPECT_EQ(json->get_header_value("Content-Type"), "application/json");
}

TEST_F(ResultsServerTest, ReachesNoFileAndChangesNothing) {
  auto client = Client();
  for (const char* path :
       {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/page.html", "/CMakeLists.txt",
        "//etc/passwd", "/results.json/../page.js.map", "/resultsXjson", "/page/js"}) {
    auto response = client.Get(path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 404) << path;
  }
  auto posted = client.Post("/results.json", "{\"total\":99}", "application/json");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 405);
  auto deleted = client.Delete("/");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 405);
  EXPECT_EQ(client.Get("/results.json")->body, "{\"total\":1}");
}

TEST_F(ResultsServerTest, StreamSendsTheLatestAtOnceThenEachNewVersion) {
  std::string received;
  std::thread viewer([&] {
    auto client = Client();
    client.Get("/events", [&](const char* data, std::size_t length) {
      received.append(data, length);
      return received.find("{\"total\":2}") == std::string::npos;  // enough once it came
    });
  });
  std::this_thread::sleep_for(300ms);
  feed_.Publish("{\"total\":2}");
  viewer.join();
  EXPECT_EQ(received, "data: {\"total\":1}\n\ndata: {\"total\":2}\n\n");
}

TEST_F(ResultsServerTest, StopsWithAViewerStillConnected) {
  std::thread viewer([&] {
    auto client = Client();
    client.Get("/events", [](const char*, std::size_t) { return true; });
  });
  std::this_thread::sleep_for(300ms);
  auto started = std::chrono::steady_clock::now();
  server_.Stop();
  viewer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
}  // namespace resultspage
