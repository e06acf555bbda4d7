#include "Chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace browser {

namespace {

constexpr const char* kBrowser = "/usr/bin/chromium";
constexpr auto kCommandTimeout = std::chrono::seconds(15);

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

bool Chromium::Installed() { return ::access(kBrowser, X_OK) == 0; }

Chromium::Chromium(const std::string& profileFolder) {
  int in[2], out[2];  // in: we write, the browser reads on fd 3; out: it writes on fd 4
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  errPath_ = profileFolder + "/chromium.err";
  std::vector<std::string> args = {kBrowser,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profileFolder + "/profile",
                                   "--window-size=1920,1080",
                                   "--hide-scrollbars",
                                   "--disable-dev-shm-usage",  // a container's /dev/shm is small
                                   "--remote-debugging-pipe"};
  if (::geteuid() == 0) args.push_back("--no-sandbox");  // its sandbox refuses to run as root
  args.push_back("about:blank");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(err, 1);
    ::dup2(err, 2);
    // Moved out of the way first: a pipe end may already sit on 3 or 4.
    int readEnd = ::fcntl(in[0], F_DUPFD, 10);
    int writeEnd = ::fcntl(out[1], F_DUPFD, 10);
    ::dup2(readEnd, 3);
    ::dup2(writeEnd, 4);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(kBrowser, argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  toBrowser_ = in[1];
  fromBrowser_ = out[0];
}

Chromium::~Chromium() {
  if (pid_ > 0 && toBrowser_ >= 0) Send("Browser.close", "{}", "");
  if (toBrowser_ >= 0) ::close(toBrowser_);
  if (pid_ > 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      ::kill(-pid_, SIGKILL);  // its own process group: the browser's helpers too
      ::waitpid(pid_, &status, 0);
    }
  }
  if (fromBrowser_ >= 0) ::close(fromBrowser_);
}

std::optional<std::string> Chromium::ReadMessage(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    std::size_t end = received_.find('\0');
    if (end != std::string::npos) {
      std::string message = received_.substr(0, end);
      received_.erase(0, end + 1);
      return message;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fromBrowser_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    ssize_t got = ::read(fromBrowser_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    received_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> Chromium::Send(const std::string& method, const std::string& params,
                                          const std::string& session) {
  if (toBrowser_ < 0) return std::nullopt;
  int id = nextId_++;
  std::string message =
      "{\"id\":" + std::to_string(id) + ",\"method\":" + Quoted(method) + ",\"params\":" + params;
  if (!session.empty()) message += ",\"sessionId\":" + Quoted(session);
  message += "}";
  message.push_back('\0');
  if (::write(toBrowser_, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
    return std::nullopt;
  }
  std::string prefix = "{\"id\":" + std::to_string(id) + ",";
  auto deadline = std::chrono::steady_clock::now() + kCommandTimeout;
  while (auto reply = ReadMessage(deadline)) {
    if (reply->rfind(prefix, 0) == 0) return reply;  // events and other replies are skipped
  }
  return std::nullopt;
}

bool Chromium::OpenPage() {
  auto created = Send("Target.createTarget", "{\"url\":\"about:blank\"}", "");
  if (!created) return false;
  std::string target = JsonString(*created, "targetId");
  auto attached =
      Send("Target.attachToTarget", "{\"targetId\":" + Quoted(target) + ",\"flatten\":true}", "");
  if (!attached) return false;
  session_ = JsonString(*attached, "sessionId");
  return !session_.empty();
}

std::optional<std::string> Chromium::Command(const std::string& method, const std::string& params) {
  return Send(method, params, session_);
}

std::string Chromium::Evaluate(const std::string& expression) {
  auto reply =
      Command("Runtime.evaluate", "{\"expression\":" + Quoted("String(" + expression + ")") +
                                      ",\"returnByValue\":true}");
  return reply ? JsonString(*reply, "value") : "";
}

bool Chromium::WaitFor(const std::string& expression, const std::string& expected,
                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Evaluate(expression) == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string Chromium::Screenshot() {
  auto reply = Command("Page.captureScreenshot", "{\"format\":\"png\"}");
  return reply ? Base64Decode(JsonString(*reply, "data")) : "";
}

std::string Chromium::Errors() const {
  std::ifstream file(errPath_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string JsonString(const std::string& json, const std::string& key) {
  std::string marker = "\"" + key + "\":\"";
  std::size_t start = json.find(marker);
  if (start == std::string::npos) return "";
  std::string value;
  for (std::size_t i = start + marker.size(); i < json.size() && json[i] != '"'; ++i) {
    if (json[i] == '\\' && i + 1 < json.size()) ++i;
    value.push_back(json[i]);
  }
  return value;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else {
      continue;
    }
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace browser
