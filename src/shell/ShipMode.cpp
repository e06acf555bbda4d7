// `quorvane --ship URL [POOL...]`: copies the pool files' lines into PostgreSQL as they are
// written, until SIGINT or SIGTERM (after the batch in flight).
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "results/Database.h"
#include "results/PoolFollower.h"
#include "results/PoolShipper.h"
#include "settings/SettingsFile.h"
#include "shell/CommandLine.h"
#include "shell/FrontEnds.h"
#include "shell/ResultsArguments.h"
#include "shell/StopSignals.h"

namespace {

// How often the pool files are looked at when nothing waits to be shipped: a look is one
// stat() per file, and the page shows a vote this much sooner.
constexpr int kTurnMilliseconds = 100;

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What waits to be shipped, and the database's count of every machine's votes.
int Check(const std::string& connection, const std::string& source,
          const std::vector<std::string>& pools) {
  results::PoolShipper shipper(connection, source, pools, [](const std::string&) {});
  std::vector<results::PoolShipper::Backlog> backlog;
  if (!shipper.Check(&backlog)) {
    std::fprintf(stderr, "quorvane: %s: %s\n", results::Masked(connection).c_str(),
                 shipper.Error().c_str());
    return 1;
  }
  for (const results::PoolShipper::Backlog& file : backlog) {
    std::string since =
        file.lastShipped.empty() ? "" : ", the last one there read at " + file.lastShipped + " UTC";
    if (!file.problem.empty()) {
      std::printf("%s: %s\n", file.path.c_str(), file.problem.c_str());
    } else {
      std::printf("%s: %s not in the database yet%s\n", file.path.c_str(),
                  Plural(file.lines, "line", "lines").c_str(), file.lines ? since.c_str() : "");
    }
  }
  results::PoolFollower follower({connection}, {});
  follower.Update();
  results::Snapshot counted = follower.Take();
  if (!counted.files.empty() && !counted.files[0].problem.empty()) {
    std::printf("database %s: %s\n", counted.files[0].path.c_str(),
                counted.files[0].problem.c_str());
  } else {
    std::printf("database %s: %s of every machine, %s\n", results::Masked(connection).c_str(),
                Plural(counted.entries, "vote", "votes").c_str(),
                Plural(counted.unreadable, "unreadable line", "unreadable lines").c_str());
  }
  return 0;
}

}  // namespace

int RunShip(const Invocation& invocation) {
  const std::vector<std::string>& words = invocation.arguments;
  if (words.empty() || !results::IsDatabaseName(words[0])) {
    std::fprintf(stderr,
                 "quorvane: --ship takes a database (postgresql://HOST/DB or \"host=... "
                 "dbname=...\") before the pool files\n");
    return 2;
  }
  const std::string& connection = words[0];
  std::vector<std::string> pools(words.begin() + 1, words.end());
  bool check = invocation.Option("--check").has_value();
  if (!FreeOfPasswords({connection})) return 2;
  // A machine without a pool of its own (a farm's front) asks the database's count alone.
  if (check && pools.empty()) {
    std::string settingsPool = ReadDialogSettings(SettingsFilePath()).poolfile;
    if (!settingsPool.empty()) pools.push_back(settingsPool);
  } else if (!AddSettingsPool(&pools)) {
    return 2;
  }
  // Recorded as full paths, so that the path names the file wherever the shipper started.
  for (std::string& pool : pools) {
    pool = std::filesystem::absolute(pool).lexically_normal().string();
  }
  std::string source = invocation.Option("--source").value_or(HostName());
  if (source.empty()) {
    std::fprintf(stderr, "quorvane: --source takes a name for this machine\n");
    return 2;
  }

  if (check) return Check(connection, source, pools);

  StopSignals stop;
  if (!stop.Ready()) {
    std::perror("quorvane: --ship");
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  results::PoolShipper shipper(connection, source, pools, [](const std::string& message) {
    std::fprintf(stderr, "quorvane: %s\n", message.c_str());
  });
  for (const std::string& pool : pools) {
    std::printf("Shipping %s to %s as %s\n", pool.c_str(), results::Masked(connection).c_str(),
                source.c_str());
  }
  std::fflush(stdout);
  bool more = shipper.Turn();
  while (!stop.WaitFor(more ? 0 : kTurnMilliseconds)) more = shipper.Turn();
  return 0;
}
