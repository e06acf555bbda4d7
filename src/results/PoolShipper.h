#pragma once
// Copies every complete line of this machine's pool files into PostgreSQL, once: the pool
// file stays the first, durable record and the shipper's buffer while the database is away.
//
//   results::PoolShipper shipper(url, "studio-2", {"/srv/poll/pool.txt"}, say);
//   while (!stopped) shipper.Turn() ? keep going : wait a quarter of a second;
//
// Each file is followed as the results follow it: only new bytes are read, a last line
// without its line end waits, and a file that shrank, was replaced or rewritten (its digest
// of what was shipped no longer matches) is another file, a new generation in the database,
// whose lines are never taken for the old one's. Where each file stands is read back from
// the database at the start and after every reconnection, so a shipper killed at any point
// neither loses nor doubles a line (the unique key on file and offset stops a repeat).
//
// The database away, unreachable or refusing: the shipper tries again after a pause that
// grows to 30 s, says so once through `say`, and again when it has caught up.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "results/Database.h"
#include "results/FileSeen.h"
#include "results/ShippedLines.h"

namespace results {

class PoolShipper {
 public:
  using Clock = std::chrono::steady_clock;
  // Lines per transaction.
  static constexpr std::size_t kBatchLines = 50000;

  PoolShipper(std::string connection, std::string source, std::vector<std::string> paths,
              std::function<void(const std::string&)> say);

  // Reconnects when due and ships one batch of each file's new lines. True when more lines
  // are ready, so that the caller goes on without waiting.
  bool Turn(Clock::time_point now = Clock::now());

  // Lines this shipper wrote to the database.
  std::uint64_t Shipped() const { return shipped_; }

  // Each file's complete lines that are not in the database yet, without shipping them.
  struct Backlog {
    std::string path;
    std::uint64_t lines = 0;
    std::string lastShipped;  // when the file's last line there was read (UTC); "" if none
    std::string problem;      // the file cannot be read
  };
  // False, with Error(), when the database cannot be asked.
  bool Check(std::vector<Backlog>* backlog);
  const std::string& Error() const { return database_.Error(); }

 private:
  struct File {
    std::string path;
    std::int64_t id = 0;  // in quorvane_files; 0 until known
    std::uint64_t shipped = 0;
    std::uint64_t digest = kDigestStart;
    bool known = false;   // seen's device and inode belong to what was shipped
    FileSeen seen;        // its tail: the bytes just before `shipped`
    std::string problem;  // said once
  };
  enum class Sent { kDone, kAgain, kFailed };
  // The latest generation of a file's path in the database and how far it was shipped.
  struct Position {
    std::int64_t id = 0;  // 0: the database has no such file
    std::int64_t generation = 0;
    std::uint64_t end = 0;
    std::uint64_t digest = kDigestStart;
    std::string lastRead;
  };

  bool Connect();
  bool ShipFile(File& file, bool* more);
  bool Changed(const File& file, int fd, const struct stat& status) const;
  std::optional<Position> Latest(const File& file);
  bool Resume(File& file, int fd, const struct stat& status);
  Sent Send(File& file, const LinesRead& read);
  void Away(const std::string& why, Clock::time_point now);
  void Problem(File& file, const std::string& problem);

  Database database_;
  std::string shown_;  // the connection string, masked
  std::string source_;
  std::vector<File> files_;
  std::function<void(const std::string&)> say_;
  bool away_ = false;
  bool wasAway_ = false;
  Clock::time_point retryAt_{};
  std::chrono::seconds pause_{1};
  std::uint64_t shipped_ = 0;
  std::uint64_t caughtUp_ = 0;
};

}  // namespace results
