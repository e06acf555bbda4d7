#include "resultspage/ConnectionLimits.h"

namespace resultspage {

bool ConnectionLimits::Admit(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  int& open = open_[address];
  if (open >= perAddress_ || openInAll_ >= total_) {
    if (open == 0) open_.erase(address);
    return false;
  }
  ++open;
  ++openInAll_;
  return true;
}

void ConnectionLimits::Release(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = open_.find(address);
  if (found == open_.end()) return;
  if (--found->second == 0) open_.erase(found);
  --openInAll_;
}

}  // namespace resultspage
