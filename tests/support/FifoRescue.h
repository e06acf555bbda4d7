#pragma once
// For tests of code that must never wait on a named pipe: if the code does wait in open()
// after all, the pipe is opened at both ends once the deadline has passed, so the code goes
// on and the test ends with a failure instead of hanging.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class FifoRescue {
 public:
  // Makes the named pipe `path` and watches it.
  FifoRescue(std::string path, std::chrono::milliseconds deadline = std::chrono::seconds(5));
  ~FifoRescue();
  FifoRescue(const FifoRescue&) = delete;
  FifoRescue& operator=(const FifoRescue&) = delete;

  bool Made() const { return made_; }
  // Whether the deadline passed and the pipe had to be opened: the code waited on it.
  bool Rescued();

 private:
  std::string path_;
  bool made_ = false;
  std::mutex mutex_;
  std::condition_variable done_;
  bool stop_ = false;
  bool rescued_ = false;
  std::thread watch_;
};
