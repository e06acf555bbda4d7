#pragma once
// The results page over HTTP: the page itself, its script and style (all built into the
// program: no request reaches a file), /results.json, and /events, which sends each new
// version of the results as a server-sent event. GET and HEAD only.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "resultspage/ListenAddress.h"
#include "resultspage/ResultsFeed.h"

namespace httplib {
class Server;
}

namespace resultspage {

class ResultsServer {
 public:
  explicit ResultsServer(ResultsFeed& feed);
  ~ResultsServer();  // stops and waits for its threads
  ResultsServer(const ResultsServer&) = delete;
  ResultsServer& operator=(const ResultsServer&) = delete;

  // Binds and starts serving on a thread of its own. The port bound (the free one chosen
  // for port 0), or -1 when the address cannot be bound.
  int Start(const ListenAddress& address);
  void Stop();

 private:
  void Route();

  ResultsFeed& feed_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<int> viewers_{0};  // open event streams
};

}  // namespace resultspage
