#pragma once
// How many connections the page's server holds at once, in all and from one address: a
// client that opens many and sends nothing takes its own share, never the others' room.
#include <map>
#include <mutex>
#include <string>

namespace resultspage {

class ConnectionLimits {
 public:
  ConnectionLimits(int perAddress, int total) : perAddress_(perAddress), total_(total) {}
  // True, and counted until Release, when `address` and the server both have room.
  bool Admit(const std::string& address);
  void Release(const std::string& address);

 private:
  const int perAddress_;
  const int total_;
  std::mutex mutex_;
  std::map<std::string, int> open_;
  int openInAll_ = 0;
};

}  // namespace resultspage
