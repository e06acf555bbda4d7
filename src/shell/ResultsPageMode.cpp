// `quorvane --results-page ADDR:PORT [POOL...]`: the results page, kept up to date from the
// pool files, until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "results/PoolFollower.h"
#include "results/TallyText.h"
#include "resultspage/ListenAddress.h"
#include "resultspage/ResultsFeed.h"
#include "resultspage/ResultsServer.h"
#include "shell/CommandLine.h"
#include "shell/FrontEnds.h"
#include "shell/ResultsArguments.h"
#include "shell/StopSignals.h"

namespace {

// How often the pool files are looked at: a new vote reaches the page within this time and
// the time an event takes to travel.
constexpr int kTurnMilliseconds = 250;

}  // namespace

int RunResultsPage(const Invocation& invocation) {
  results::TallyRules rules;
  if (!ReadCountingOptions(invocation, &rules)) return 2;
  resultspage::ListenAddress address;
  const std::vector<std::string>& words = invocation.arguments;
  if (words.empty() || !resultspage::ParseListenAddress(words[0], &address)) {
    std::fprintf(stderr,
                 "quorvane: --results-page takes ADDR:PORT (such as 127.0.0.1:8080 or "
                 ":8080) before the pool files\n");
    return 2;
  }
  std::vector<std::string> pools(words.begin() + 1, words.end());
  if (!ApplyPollSettings(&pools, &rules)) return 2;

  StopSignals stop;  // before the server's threads start, so they leave the signals to us
  std::signal(SIGPIPE, SIG_IGN);  // a viewer that went away is a failed write, not our end
  results::PoolFollower follower(pools, rules);
  follower.Update();
  resultspage::ResultsFeed feed;
  results::Snapshot shown = follower.Take();
  feed.Publish(results::FormatJson(shown, false));
  for (const results::FileStatus& file : shown.files) {
    if (!file.problem.empty()) {
      std::fprintf(stderr, "quorvane: %s: %s (waiting for it)\n", file.path.c_str(),
                   file.problem.c_str());
    }
  }

  resultspage::ResultsServer server(feed);
  std::string why;
  int port = server.Start(address, &why);
  if (port < 0) {
    std::fprintf(stderr, "quorvane: cannot listen on %s:%u: %s\n", address.UrlHost().c_str(),
                 static_cast<unsigned>(address.port), why.c_str());
    return 1;
  }
  std::printf("Results page on http://%s:%d/\n", address.UrlHost().c_str(), port);
  std::fflush(stdout);
  while (!stop.WaitFor(kTurnMilliseconds)) {
    bool changed = follower.Update();
    results::Snapshot now = follower.Take();
    // A minute gone by changes the page's rate line even without a vote.
    if (changed || now.votesPerMinute != shown.votesPerMinute) {
      shown = std::move(now);
      feed.Publish(results::FormatJson(shown, false));
    }
  }
  server.Stop();
  return 0;
}
