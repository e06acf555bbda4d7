#pragma once
// The latest results as JSON, handed from the thread that follows the pool files to the
// page's connections, each of which waits for the next version.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace resultspage {

class ResultsFeed {
 public:
  void Publish(std::string json);
  // The latest JSON and its version (0 before the first Publish).
  std::string Latest(std::uint64_t* version) const;
  // Waits until a version newer than `seen` is published, the feed closes or `timeout`
  // passes; true for a newer version, which goes into `json` and `seen`.
  bool WaitNewer(std::uint64_t* seen, std::chrono::milliseconds timeout, std::string* json);
  void Close();  // every wait ends now, and every later one at once
  bool Closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string json_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
};

}  // namespace resultspage
