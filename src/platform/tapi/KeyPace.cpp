#include "platform/tapi/KeyPace.h"

#include <algorithm>

namespace tapi {

bool KeyPace::Admit(Clock::time_point now, std::size_t queued) {
  if (started_) {
    std::chrono::duration<double> since = now - last_;
    tokens_ = std::min(kBurst, tokens_ + since.count() * kPressesPerSecond);
  }
  started_ = true;
  last_ = now;
  if (tokens_ < 1 || queued >= kQueued) {
    ++dropped_;
    return false;
  }
  tokens_ -= 1;
  return true;
}

}  // namespace tapi
