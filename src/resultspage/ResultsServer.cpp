#include "resultspage/ResultsServer.h"

#include <httplib.h>

#include <chrono>

#include "resultspage/PageFiles.h"

namespace resultspage {

namespace {

// Every event stream holds one thread while it is open; a few are kept for the other
// requests, so a crowd of viewers cannot keep the page from loading.
constexpr int kThreads = 24;
constexpr int kMaxViewers = 16;
// A comment line this often keeps proxies from closing a quiet stream, and lets a stream
// whose viewer went away end.
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);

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

}  // namespace

ResultsServer::ResultsServer(ResultsFeed& feed)
    : feed_(feed), server_(std::make_unique<httplib::Server>()) {}

ResultsServer::~ResultsServer() { Stop(); }

int ResultsServer::Start(const ListenAddress& address) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server_->set_payload_max_length(4096);
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  server_->set_keep_alive_timeout(2);
  server_->set_default_headers({
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
       "img-src 'self'; base-uri 'none'; form-action 'none'"},
  });
  Route();
  int port = address.port == 0
                 ? server_->bind_to_any_port(address.host)
                 : (server_->bind_to_port(address.host, address.port) ? address.port : -1);
  if (port < 0) return -1;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return port;
}

void ResultsServer::Route() {
  // Read-only: whatever else a client sends is refused before any handler sees it.
  server_->set_pre_routing_handler(
      [](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "GET" || request.method == "HEAD") {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 405;
        response.set_header("Allow", "GET, HEAD");
        return httplib::Server::HandlerResponse::Handled;
      });
  for (const PageFile& file : PageFiles()) {
    server_->Get(Exactly(file.path), [&file](const httplib::Request&, httplib::Response& response) {
      response.set_content(file.content.data(), file.content.size(), file.type);
      response.set_header("Cache-Control", "no-cache");
    });
  }
  server_->Get(Exactly("/results.json"),
               [this](const httplib::Request&, httplib::Response& response) {
                 std::uint64_t version = 0;
                 response.set_content(feed_.Latest(&version), "application/json");
                 NoCaching(response);
               });
  server_->Get("/events", [this](const httplib::Request&, httplib::Response& response) {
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

void ResultsServer::Stop() {
  feed_.Close();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace resultspage
