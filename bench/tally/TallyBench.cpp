// The tally on a large pool file, beside the shell pipelines an operator would write:
//   tally_bench [--lines N] [--callers N] [--folder DIR]
// Prints one table; exits 1 when a figure misses its target: the first tally faster than
// awk and than cut | sort | uniq, an update after one appended line well under a
// millisecond whatever the file's size, and one vote per caller faster than awk's way to it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "results/PoolFollower.h"
#include "results/Tally.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string CallerId(std::uint64_t n) {
  char id[32];
  std::snprintf(id, sizeof id, "+4930%08llu", static_cast<unsigned long long>(n));
  return id;
}

// `lines` pool entries from `callers` distinct caller IDs, one in fifty without caller ID.
void WritePool(const std::string& path, std::uint64_t lines, std::uint64_t callers) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::perror(path.c_str());
    std::exit(2);
  }
  std::mt19937_64 random(7);
  std::string buffer;
  for (std::uint64_t i = 0; i < lines; ++i) {
    std::uint64_t draw = random();
    if (draw % 50 != 0) buffer += CallerId(draw % callers);
    buffer += ',';
    buffer += static_cast<char>('0' + (draw >> 32) % 4);
    buffer += "\r\n";
    if (buffer.size() > (1 << 20)) {
      std::fwrite(buffer.data(), 1, buffer.size(), file);
      buffer.clear();
    }
  }
  std::fwrite(buffer.data(), 1, buffer.size(), file);
  std::fclose(file);
}

double TimeCommand(const std::string& command) {
  auto start = Clock::now();
  int status = std::system((command + " > /dev/null").c_str());
  double taken = Seconds(start);
  if (status != 0) std::fprintf(stderr, "tally_bench: \"%s\" failed\n", command.c_str());
  return taken;
}

double FirstTally(const std::string& path, results::Policy policy) {
  auto start = Clock::now();
  results::PoolFollower follower({path}, {policy, results::Anonymous::kCount, 3});
  follower.Update();
  double taken = Seconds(start);
  if (follower.Take().entries == 0) std::fprintf(stderr, "tally_bench: nothing counted\n");
  return taken;
}

struct UpdateCost {
  double median, worst;  // microseconds
};

// Appends one line at a time to a followed file; the cost of each Update that reads it.
UpdateCost AppendedLineCost(const std::string& path, int rounds) {
  results::PoolFollower follower({path}, {results::Policy::kLast, results::Anonymous::kCount, 3});
  follower.Update();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  std::vector<double> costs;
  for (int i = 0; i < rounds; ++i) {
    std::string line = CallerId(static_cast<std::uint64_t>(i)) + ",2\r\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    auto start = Clock::now();
    follower.Update();
    costs.push_back(Seconds(start) * 1e6);
  }
  ::close(fd);
  std::sort(costs.begin(), costs.end());
  return {costs[costs.size() / 2], costs[costs.size() * 99 / 100]};
}

// The process's peak resident memory so far.
long PeakKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  long peak = 0;
  char line[256];
  while (status && std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
  }
  if (status) std::fclose(status);
  return peak;
}

// The memory a tally of `callers` distinct caller IDs needs at its peak, measured in a
// child of its own so that nothing measured before counts.
double MegabytesFor(std::uint64_t callers, bool standardMap) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    long before = PeakKiB();
    if (standardMap) {
      std::unordered_map<std::string, std::uint8_t> votes;
      for (std::uint64_t i = 0; i < callers; ++i) votes.emplace(CallerId(i * 7919), 1);
    } else {
      results::Tally tally({results::Policy::kFirst, results::Anonymous::kCount, 3});
      for (std::uint64_t i = 0; i < callers; ++i) tally.AddLine(CallerId(i * 7919) + ",1");
    }
    double megabytes = static_cast<double>(PeakKiB() - before) / 1024.0;
    [[maybe_unused]] ssize_t written = ::write(pipeFds[1], &megabytes, sizeof megabytes);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  double megabytes = -1;
  if (::read(pipeFds[0], &megabytes, sizeof megabytes) != sizeof megabytes) megabytes = -1;
  ::close(pipeFds[0]);
  ::waitpid(child, nullptr, 0);
  return megabytes;
}

std::uint64_t Argument(int argc, char** argv, const char* name, std::uint64_t fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::strtoull(argv[i + 1], nullptr, 10);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t lines = Argument(argc, argv, "--lines", 10'000'000);
  std::uint64_t callers = Argument(argc, argv, "--callers", 1'000'000);
  std::string folder = std::filesystem::temp_directory_path() / "quorvane-tally-bench";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
  }
  std::filesystem::create_directories(folder);
  std::string large = folder + "/large.txt", small = folder + "/small.txt";
  std::printf("writing %llu pool lines from %llu callers to %s ...\n",
              static_cast<unsigned long long>(lines), static_cast<unsigned long long>(callers),
              large.c_str());
  std::fflush(stdout);
  WritePool(large, lines, callers);
  WritePool(small, 1000, 100);
  auto bytes = std::filesystem::file_size(large);
  // Once through the page cache first, so no contender pays for the disk.
  TimeCommand("cat " + large);

  double all = FirstTally(large, results::Policy::kAll);
  double first = FirstTally(large, results::Policy::kFirst);
  double awk = TimeCommand("awk -F, '{c[$2]++} END {for (k in c) print k, c[k]}' " + large);
  double sortUniq = TimeCommand("cut -d, -f2 " + large + " | sort | uniq -c");
  double awkFirst = TimeCommand(
      "awk -F, '!($1 in s) {s[$1] = 1; c[$2]++} END {for (k in c) print k, c[k]}' " + large);
  UpdateCost onLarge = AppendedLineCost(large, 2000);
  UpdateCost onSmall = AppendedLineCost(small, 2000);
  double ours = MegabytesFor(1'000'000, false);
  double standard = MegabytesFor(1'000'000, true);

  std::printf("\n%-52s %12s %s\n", "figure", "value", "target");
  std::printf("%-52s %10.0f MB\n", "pool file", static_cast<double>(bytes) / 1e6);
  std::printf("%-52s %11.3f s  faster than both below\n", "first tally, all votes", all);
  std::printf("%-52s %11.3f s  faster than awk below\n", "first tally, first vote per caller ID",
              first);
  std::printf("%-52s %11.3f s\n", "awk -F, '{c[$2]++}'", awk);
  std::printf("%-52s %11.3f s\n", "cut -d, -f2 | sort | uniq -c", sortUniq);
  std::printf("%-52s %11.3f s\n", "awk -F, '!($1 in s) {s[$1] = 1; c[$2]++}'", awkFirst);
  std::printf("%-52s %10.1f us  under 1000\n", "update after one appended line, large file, median",
              onLarge.median);
  std::printf("%-52s %10.1f us  under 1000\n", "... 99th percentile", onLarge.worst);
  std::printf("%-52s %10.1f us  about the same as large\n",
              "update after one appended line, 1000-line file, median", onSmall.median);
  std::printf("%-52s %10.1f MB\n", "first/last policy, 1 million distinct callers, peak", ours);
  std::printf("%-52s %10.1f MB\n", "(std::unordered_map<string,digit> for the same)", standard);

  bool met = all < awk && all < sortUniq && first < awkFirst && onLarge.median < 1000 &&
             onLarge.worst < 1000 && onLarge.median < 3 * onSmall.median + 20;
  std::filesystem::remove(large);
  std::filesystem::remove(small);
  std::printf("\n%s\n", met ? "every target met" : "a target was missed");
  return met ? 0 : 1;
}
