#include "support/FifoRescue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FifoRescue::FifoRescue(std::string path, std::chrono::milliseconds deadline)
    : path_(std::move(path)), made_(::mkfifo(path_.c_str(), 0666) == 0) {
  watch_ = std::thread([this, deadline] {
    std::unique_lock lock(mutex_);
    if (done_.wait_for(lock, deadline, [this] { return stop_; })) return;
    rescued_ = true;
    // Both ends at once, again and again: a waiting reader and a waiting writer both go on,
    // and a reader meets the end of the file each time this end closes.
    while (!stop_) {
      lock.unlock();
      int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      char drain[4096];
      while (fd >= 0 && ::read(fd, drain, sizeof drain) > 0) {
      }
      if (fd >= 0) ::close(fd);
      lock.lock();
      done_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; });
    }
  });
}

FifoRescue::~FifoRescue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  done_.notify_all();
  watch_.join();
}

bool FifoRescue::Rescued() {
  std::lock_guard lock(mutex_);
  return rescued_;
}
