// The page's server against clients that send too much or too slowly, with real sockets on
// loopback: each client comes from a loopback address of its own (127.0.0.x), as machines on
// a studio's network would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "resultspage/ResultsServer.h"

namespace resultspage {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A raw TCP client from `source` (a 127.0.0.x address), non-blocking.
class RawClient {
 public:
  RawClient(const char* source, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // What the server sent until it closed the connection or `timeout` passed; `closed` tells
  // which.
  std::string Read(std::chrono::milliseconds timeout, bool* closed = nullptr) {
    std::string got;
    Clock::time_point deadline = Clock::now() + timeout;
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
      pollfd watched{fd_, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (::poll(&watched, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
      ended = n == 0 || (n < 0 && errno != EAGAIN);
    }
    if (closed != nullptr) *closed = ended;
    return got;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string Status(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

class ResultsServerLimits : public testing::Test {
 protected:
  void SetUp() override {
    feed_.Publish("{\"total\":1}");
    port_ = server_.Start({"127.0.0.1", 0});
    ASSERT_GT(port_, 0);
  }
  // A plain request for the results from `source`: its status line and how long it took.
  std::string Ask(const char* source, Clock::duration* took = nullptr) {
    auto started = Clock::now();
    RawClient client(source, port_);
    if (!client.Connected() ||
        !client.Send("GET /results.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) {
      return "no connection";
    }
    std::string answer = client.Read(5s);
    if (took != nullptr) *took = Clock::now() - started;
    return Status(answer);
  }

  ResultsFeed feed_;
  ResultsServer server_{feed_};
  int port_ = -1;
};

TEST_F(ResultsServerLimits, AHeadBeyondItsBoundsIsRefusedAndTheConnectionLetGo) {
  auto lines = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "X-" + std::to_string(i) + ": y\r\n";
    return text;
  };
  const struct {
    const char* what;
    std::string headers;
    const char* status;
  } cases[] = {
      // Connection and these.
      {"100 header lines", lines(99), "HTTP/1.1 200 OK"},
      {"101 header lines", lines(100), "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a header of 8,000 bytes", "X-Long: " + std::string(8000, 'a') + "\r\n", "HTTP/1.1 200 OK"},
      {"a header of 9 KiB", "X-Long: " + std::string(9 * 1024, 'a') + "\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a header of 17 KiB", "X-Long: " + std::string(17 * 1024, 'a') + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a head with no end", std::string(40 * 1024, 'a'),
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& [what, headers, status] : cases) {
    RawClient client("127.0.0.2", port_);
    ASSERT_TRUE(client.Connected()) << what;
    client.Send("GET /results.json HTTP/1.1\r\nConnection: close\r\n" + headers + "\r\n");
    bool closed = false;
    std::string answer = client.Read(3s, &closed);
    EXPECT_EQ(Status(answer), status) << what;
    if (std::string(status).find("431") != std::string::npos) {
      EXPECT_TRUE(closed) << what;
    }
  }
}

// Tens of megabytes of short header lines: the server answers once the head passes its bound,
// stops reading, and holds no more memory than before.
TEST_F(ResultsServerLimits, AFloodOfHeaderLinesTakesNoMemory) {
  std::string chunk;
  while (chunk.size() < 64 * 1024) chunk += "a: b\r\n";
  std::size_t before = ResidentBytes();
  std::vector<std::thread> flooders;
  std::vector<std::string> answers(4);
  std::vector<std::size_t> sent(4, 0);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    flooders.emplace_back([&, i] {
      RawClient client("127.0.0.2", port_);
      if (!client.Connected()) return;
      client.Send("GET / HTTP/1.1\r\nHost: x\r\n");
      Clock::time_point deadline = Clock::now() + 10s;
      while (sent[i] < 39u * 1024 * 1024 && Clock::now() < deadline) {
        pollfd watched{client.fd(), POLLIN | POLLOUT, 0};
        if (::poll(&watched, 1, 100) <= 0) continue;
        if (watched.revents & POLLIN) break;  // the answer came
        ssize_t n = ::send(client.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) break;
        if (n > 0) sent[i] += static_cast<std::size_t>(n);
      }
      answers[i] = client.Read(3s);
    });
  }
  for (std::thread& flooder : flooders) flooder.join();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(Status(answers[i]), "HTTP/1.1 431 Request Header Fields Too Large") << i;
    EXPECT_LT(sent[i], 39u * 1024 * 1024) << i;
  }
  EXPECT_LT(ResidentBytes(), before + 32 * 1024 * 1024);
  EXPECT_EQ(Ask("127.0.0.3"), "HTTP/1.1 200 OK");
}

// A hostile client holds 100 connections and sends a byte of its request every 5 s; another
// keeps one connection open and silent. A screen elsewhere on the network gets every answer
// at once meanwhile; the slow ones are answered 408 and let go when their time is up, and
// those past the limit of one address are turned away at once.
TEST_F(ResultsServerLimits, SlowClientsKeepNoOneElseOut) {
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<RawClient>("127.0.0.2", port_));
    ASSERT_TRUE(slow.back()->Connected());
    slow.back()->Send(request.substr(0, 1));
  }
  RawClient silent("127.0.0.4", port_);
  ASSERT_TRUE(silent.Connected());
  std::thread trickle([&] {
    std::this_thread::sleep_for(4900ms);
    for (auto& client : slow) client->Send(request.substr(1, 1));
  });

  Clock::duration slowest{};
  for (Clock::time_point end = Clock::now() + 6500ms; Clock::now() < end;) {
    Clock::duration took{};
    EXPECT_EQ(Ask("127.0.0.3", &took), "HTTP/1.1 200 OK");
    slowest = std::max(slowest, took);
    std::this_thread::sleep_for(200ms);
  }
  trickle.join();
  EXPECT_LT(slowest, 1s);

  int timedOut = 0, turnedAway = 0;
  for (auto& client : slow) {
    bool closed = false;
    std::string status = Status(client->Read(1500ms, &closed));
    EXPECT_TRUE(closed) << status;
    timedOut += status == "HTTP/1.1 408 Request Timeout";
    turnedAway += status == "HTTP/1.1 503 Service Unavailable";
  }
  EXPECT_EQ(timedOut, ResultsServer::kPerAddress);
  EXPECT_EQ(turnedAway, 100 - ResultsServer::kPerAddress);
  bool closed = false;
  EXPECT_EQ(silent.Read(100ms, &closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(ResultsServerLimits, ASecondServerOnTheSameAddressFailsInsteadOfSharingIt) {
  ResultsFeed feed;
  ResultsServer second(feed);
  std::string error;
  EXPECT_EQ(second.Start({"127.0.0.1", static_cast<std::uint16_t>(port_)}, &error), -1);
  EXPECT_EQ(error, "address already in use");
  EXPECT_EQ(Ask("127.0.0.3"), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace resultspage
