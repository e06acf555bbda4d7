#pragma once
// Headless Chromium driven over its DevTools pipe: one page, commands with a deadline,
// ended by its own PID.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace browser {

class Chromium {
 public:
  // Starts the browser with a new empty profile in `profileFolder`.
  explicit Chromium(const std::string& profileFolder);
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  static bool Installed();
  // Opens a page for the commands below; false when the browser does not answer.
  bool OpenPage();
  // A DevTools command on the page: the whole reply, or nullopt when none came in time.
  std::optional<std::string> Command(const std::string& method, const std::string& params);
  // Evaluates a JavaScript expression on the page; its value as text ("" on failure).
  std::string Evaluate(const std::string& expression);
  // Waits until `expression` evaluates to `expected`; false at the deadline.
  bool WaitFor(const std::string& expression, const std::string& expected,
               std::chrono::milliseconds timeout);
  // The page as PNG bytes ("" on failure).
  std::string Screenshot();
  std::string Errors() const;

 private:
  std::optional<std::string> Send(const std::string& method, const std::string& params,
                                  const std::string& session);
  std::optional<std::string> ReadMessage(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  int nextId_ = 1;
  std::string received_;  // bytes after the last whole message
  std::string session_;
  std::string errPath_;
};

// The string value of "key":"..." in a JSON text, unescaped for the simple escapes.
std::string JsonString(const std::string& json, const std::string& key);
std::string Base64Decode(const std::string& text);

}  // namespace browser
