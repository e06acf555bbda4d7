#include "StderrTap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "ChildProcess.h"

namespace peers {

StderrTap::StderrTap(const std::string& path) : path_(path) {
  std::fflush(stderr);
  saved_ = ::dup(2);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  ::dup2(fd, 2);
  ::close(fd);
}

StderrTap::~StderrTap() {
  std::fflush(stderr);
  ::dup2(saved_, 2);
  ::close(saved_);
  std::fputs(Text().c_str(), stderr);  // still shown with the test's output
}

std::string StderrTap::Text() const { return ReadFile(path_); }

bool StderrTap::WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Text().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace peers
