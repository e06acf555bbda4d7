#pragma once
// The results page over HTTP: the page itself, its script and style (all built into the
// program: no request reaches a file), /results.json, and /events, which sends each new
// version of the results as a server-sent event. GET and HEAD only.
//
// Each connection has a thread of its own while it is open. A client may hold a few of them
// (kPerAddress), the server as many as kConnections; a request's head is bounded in size
// and in time, so a slow or hostile client neither fills the memory nor keeps a studio
// screen out.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "resultspage/ConnectionLimits.h"
#include "resultspage/ListenAddress.h"
#include "resultspage/ResultsFeed.h"

namespace resultspage {

class PageRoutes;

class ResultsServer {
 public:
  static constexpr int kPerAddress = 32;
  static constexpr int kConnections = 128;

  explicit ResultsServer(ResultsFeed& feed);
  ~ResultsServer();  // stops and waits for its threads
  ResultsServer(const ResultsServer&) = delete;
  ResultsServer& operator=(const ResultsServer&) = delete;

  // Binds and starts serving on a thread of its own. The port bound (the free one chosen
  // for port 0), or -1 with the reason in `error` when the address cannot be bound.
  int Start(const ListenAddress& address, std::string* error = nullptr);
  void Stop();

 private:
  struct Client {
    std::thread thread;
    int fd = -1;  // -1 once closed
    std::string address;
    int port = 0;
    bool done = false;
  };

  void Route();
  void Accept();
  void Serve(Client& client);
  void JoinFinished();  // with mutex_ held

  ResultsFeed& feed_;
  std::unique_ptr<PageRoutes> routes_;
  ConnectionLimits limits_{kPerAddress, kConnections};
  int listener_ = -1;
  int wake_ = -1;  // Stop's word to the thread that accepts
  std::thread acceptor_;
  std::mutex mutex_;
  std::list<Client> clients_;
  std::atomic<int> viewers_{0};  // open event streams
};

}  // namespace resultspage
