#pragma once
// Standard error of the test process into a file while it lives, readable at any moment
// (a line's diagnostics come from its own thread, at their own time).
#include <chrono>
#include <string>

namespace peers {

class StderrTap {
 public:
  explicit StderrTap(const std::string& path);
  ~StderrTap();
  StderrTap(const StderrTap&) = delete;
  StderrTap& operator=(const StderrTap&) = delete;
  std::string Text() const;
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  std::string path_;
  int saved_ = -1;
};

}  // namespace peers
