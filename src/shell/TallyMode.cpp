// `quorvane --tally [POOL...]`: the poll's results on standard output, once, or again each
// time a pool file changes (--follow) until SIGINT or SIGTERM.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "results/PoolFollower.h"
#include "results/TallyText.h"
#include "shell/CommandLine.h"
#include "shell/FrontEnds.h"
#include "shell/ResultsArguments.h"
#include "shell/StopSignals.h"

namespace {

// How often a followed file is looked at: a new vote shows within this time.
constexpr int kFollowTurnMilliseconds = 250;

struct Output {
  bool csv = false, json = false, follow = false;
};

std::string Render(const Output& output, const results::Snapshot& snapshot) {
  if (output.json) return results::FormatJson(snapshot, true) + "\n";
  if (output.csv) return results::FormatCsv(snapshot);
  return results::FormatTable(snapshot, output.follow);
}

// Each file's problem once, when it begins; true when some file cannot be read (a file
// named twice is counted once, which is no failure).
bool ReportProblems(const results::Snapshot& snapshot, std::vector<std::string>* reported) {
  bool any = false;
  reported->resize(snapshot.files.size());
  for (std::size_t i = 0; i < snapshot.files.size(); ++i) {
    const results::FileStatus& file = snapshot.files[i];
    any = any || (!file.problem.empty() && !file.sameAsEarlier);
    if (file.problem != (*reported)[i] && !file.problem.empty()) {
      std::fprintf(stderr, "quorvane: %s: %s\n", file.path.c_str(), file.problem.c_str());
    }
    (*reported)[i] = file.problem;
  }
  return any;
}

bool Print(const std::string& text) {
  return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}

}  // namespace

int RunTally(const Invocation& invocation) {
  results::TallyRules rules;
  if (!ReadCountingOptions(invocation, &rules)) return 2;
  Output arguments{invocation.Option("--csv").has_value(), invocation.Option("--json").has_value(),
                   invocation.Option("--follow").has_value()};
  if (arguments.csv && arguments.json) {
    std::fprintf(stderr, "quorvane: --csv and --json exclude each other\n");
    return 2;
  }
  std::vector<std::string> pools = invocation.arguments;
  if (!ApplyPollSettings(&pools, &rules)) return 2;
  std::signal(SIGPIPE, SIG_IGN);  // a reader that went away ends the loop through Print

  results::PoolFollower follower(pools, rules);
  std::vector<std::string> reported;
  follower.Update();
  results::Snapshot snapshot = follower.Take();
  bool broken = ReportProblems(snapshot, &reported);
  if (!arguments.follow) {
    if (broken) return 1;
    return Print(Render(arguments, snapshot)) ? 0 : 1;
  }

  StopSignals stop;
  if (!stop.Ready()) {
    std::perror("quorvane: --follow");
    return 1;
  }
  // On a terminal each table replaces the last; into a file or pipe they follow each other.
  bool screen = !arguments.csv && !arguments.json && ::isatty(STDOUT_FILENO);
  const char* between = screen ? "\033[H\033[2J" : (arguments.json ? "" : "\n");
  std::uint32_t shownThisMinute = 0;
  std::size_t shownMinutes = 0;
  bool first = true;
  do {
    bool changed = follower.Update();
    snapshot = follower.Take();
    // The table shows the votes of the running minute, so a new minute is a change too.
    bool rateMoved =
        !arguments.csv && !arguments.json &&
        (snapshot.votesPerMinute.size() != shownMinutes ||
         (!snapshot.votesPerMinute.empty() && snapshot.votesPerMinute.back() != shownThisMinute));
    if (!first && !changed && !rateMoved) continue;
    ReportProblems(snapshot, &reported);
    if (!Print((first && !screen ? "" : between) + Render(arguments, snapshot))) return 1;
    first = false;
    shownMinutes = snapshot.votesPerMinute.size();
    shownThisMinute = shownMinutes == 0 ? 0 : snapshot.votesPerMinute.back();
  } while (!stop.WaitFor(kFollowTurnMilliseconds));
  return 0;
}
