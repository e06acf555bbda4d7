#include "resultspage/ResultsFeed.h"

namespace resultspage {

void ResultsFeed::Publish(std::string json) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    json_ = std::move(json);
    ++version_;
  }
  changed_.notify_all();
}

std::string ResultsFeed::Latest(std::uint64_t* version) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *version = version_;
  return json_;
}

bool ResultsFeed::WaitNewer(std::uint64_t* seen, std::chrono::milliseconds timeout,
                            std::string* json) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return closed_ || version_ > *seen; });
  if (closed_ || version_ <= *seen) return false;
  *seen = version_;
  *json = json_;
  return true;
}

void ResultsFeed::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool ResultsFeed::Closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace resultspage
