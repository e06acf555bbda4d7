#include "resultspage/ResultsServer.h"

#include <httplib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "resultspage/Connection.h"
#include "resultspage/ListenSocket.h"
#include "resultspage/PageFiles.h"

namespace resultspage {

namespace {

// Every event stream holds its connection open; past this many a viewer is told to come
// back later, so a crowd of viewers cannot take every connection.
constexpr int kMaxViewers = 16;
// A comment line this often keeps proxies from closing a quiet stream, and lets a stream
// whose viewer went away end.
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
// How long a connection may wait idle for its next request.
constexpr std::chrono::milliseconds kKeepAliveIdle{2000};
constexpr int kRequestsPerConnection = 100;

void NoCaching(httplib::Response& response) { response.set_header("Cache-Control", "no-store"); }

// The server takes a route as a regular expression; ours are plain paths.
std::string Exactly(std::string_view path) {
  std::string pattern;
  for (char c : path) {
    if (c == '.') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// A client over its limits is told so at once, by the thread that accepts: what it sent
// already is read first, so that closing does not reset the connection under the answer.
void TurnAway(int fd) {
  static constexpr char kAnswer[] =
      "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 10\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n";
  ::send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  char chunk[4096];
  for (int reads = 0; reads < 16 && ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) > 0;) ++reads;
  ::close(fd);
}

}  // namespace

// The HTTP library's routing and answers, given one request at a time by our connections
// rather than by the library's own listening loop.
class PageRoutes : public httplib::Server {
 public:
  // False when the answer could not be written; `closed` when the client asked to close.
  bool Answer(httplib::Stream& stream, bool last, bool* closed) {
    return process_request(stream, last, *closed, {});
  }
  // The library ends every streamed answer once its listening socket is gone.
  void Listening(int fd) { svr_sock_ = fd; }
};

ResultsServer::ResultsServer(ResultsFeed& feed)
    : feed_(feed), routes_(std::make_unique<PageRoutes>()) {}

ResultsServer::~ResultsServer() { Stop(); }

int ResultsServer::Start(const ListenAddress& address, std::string* error) {
  std::string reason;
  int port = -1;
  listener_ = OpenListenSocket(address, &port, &reason);
  if (listener_ < 0) {
    if (error != nullptr) *error = reason;
    return -1;
  }
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  routes_->set_default_headers({
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
       "img-src 'self'; base-uri 'none'; form-action 'none'"},
  });
  Route();
  routes_->Listening(listener_);
  acceptor_ = std::thread([this] { Accept(); });
  return port;
}

void ResultsServer::Route() {
  // Read-only: whatever else a client sends is refused before any handler sees it.
  routes_->set_pre_routing_handler(
      [](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "GET" || request.method == "HEAD") {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 405;
        response.set_header("Allow", "GET, HEAD");
        return httplib::Server::HandlerResponse::Handled;
      });
  for (const PageFile& file : PageFiles()) {
    routes_->Get(Exactly(file.path), [&file](const httplib::Request&, httplib::Response& response) {
      response.set_content(file.content.data(), file.content.size(), file.type);
      response.set_header("Cache-Control", "no-cache");
    });
  }
  routes_->Get(Exactly("/results.json"),
               [this](const httplib::Request&, httplib::Response& response) {
                 std::uint64_t version = 0;
                 response.set_content(feed_.Latest(&version), "application/json");
                 NoCaching(response);
               });
  routes_->Get("/events", [this](const httplib::Request&, httplib::Response& response) {
    if (viewers_.fetch_add(1) >= kMaxViewers) {
      viewers_.fetch_sub(1);
      response.status = 503;
      response.set_header("Retry-After", "10");
      return;
    }
    NoCaching(response);
    auto seen = std::make_shared<std::uint64_t>(0);
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, seen](std::size_t, httplib::DataSink& sink) {
          std::string json;
          bool fresh = false;
          if (*seen == 0) {  // a new viewer gets the results at once
            json = feed_.Latest(seen.get());
            fresh = *seen != 0;
          }
          if (!fresh) fresh = feed_.WaitNewer(seen.get(), kKeepAliveEvery, &json);
          if (fresh) {
            std::string event = "data: " + json + "\n\n";
            return sink.write(event.data(), event.size());
          }
          if (feed_.Closed()) return false;
          static constexpr char kKeepAlive[] = ": keep-alive\n\n";
          return sink.write(kKeepAlive, sizeof kKeepAlive - 1);
        },
        [this](bool) { viewers_.fetch_sub(1); });
  });
}

void ResultsServer::Accept() {
  pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) break;
    if (watched[1].revents != 0) break;
    if (watched[0].revents == 0) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Out of descriptors the waiting connection stays ready: give the others time to end.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    int port = 0;
    std::string address = AddressText(peer, &port);
    std::lock_guard<std::mutex> lock(mutex_);
    JoinFinished();
    if (!limits_.Admit(address)) {
      TurnAway(fd);
      continue;
    }
    Client& client = clients_.emplace_back();
    client.fd = fd;
    client.address = std::move(address);
    client.port = port;
    client.thread = std::thread([this, &client] { Serve(client); });
  }
}

void ResultsServer::Serve(Client& client) {
  {
    Connection connection(client.fd, client.address, client.port);
    for (int served = 0; served < kRequestsPerConnection; ++served) {
      Connection::Head head = connection.ReadHead(served == 0 ? kHeadTimeout : kKeepAliveIdle);
      if (head == Connection::Head::kTooLarge) {
        connection.Refuse(431, "Request Header Fields Too Large");
        break;
      }
      if (head == Connection::Head::kTooSlow) {
        connection.Refuse(408, "Request Timeout");
        break;
      }
      if (head != Connection::Head::kReady) break;
      // A body is never read, so nothing after one can be taken for a request.
      bool last = served + 1 == kRequestsPerConnection || connection.HeadHasBody();
      bool closed = false;
      if (!routes_->Answer(connection, last, &closed) || closed || last) break;
      connection.DropHead();
    }
  }
  limits_.Release(client.address);
  std::lock_guard<std::mutex> lock(mutex_);
  ::close(client.fd);
  client.fd = -1;
  client.done = true;
}

void ResultsServer::JoinFinished() {
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = clients_.erase(it);
  }
}

void ResultsServer::Stop() {
  feed_.Close();
  routes_->Listening(INVALID_SOCKET);
  if (acceptor_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t woken = ::write(wake_, &one, sizeof one);
    acceptor_.join();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Client& client : clients_) {
      if (client.fd >= 0) ::shutdown(client.fd, SHUT_RDWR);
    }
  }
  // Nothing adds a client now; each one only marks itself done.
  for (Client& client : clients_) client.thread.join();
  clients_.clear();
  for (int* fd : {&listener_, &wake_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace resultspage
