#pragma once
// The pool lines that shippers gathered in PostgreSQL (PoolTables.h), counted as a pool file
// is: in the order of the time read, then machine and offset, and of each machine's pool
// file only what the file holds now (its latest generation).
//
// It follows the database live: LISTEN tells it of each batch, so that it reads only then,
// and it looks by itself every 5 s at most besides. A batch it reads takes only the lines
// after the last one counted; a file that became another one (a new generation), or a line
// that came before one already counted, makes the follower count again from the start.
// The database away: it keeps what it counted, says why, and tries again after a pause.
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "results/Database.h"
#include "results/EntrySource.h"

namespace results {

class DatabaseSource : public EntrySource {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kLookEvery = std::chrono::seconds(5);

  explicit DatabaseSource(std::string connection);

  bool Rewritten() override;
  void Forget() override;
  bool Read(const SourceLines& lines) override;
  bool SameAs(const EntrySource& other) const override;
  const std::string& Name() const override { return shown_; }
  std::uint64_t Offset() const override { return bytes_; }

 private:
  // (read_at, source, offset, file): the order in which lines count.
  using Order = std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t>;

  bool Connect(Clock::time_point now);
  bool Away(Clock::time_point now);
  bool ReadLines(const SourceLines& lines, const std::string& files);

  std::string connection_;
  std::string shown_;
  Database database_;
  Clock::time_point retryAt_{};
  std::chrono::seconds pause_{kLookEvery};
  Clock::time_point nextLook_{};
  bool due_ = true;
  bool rewritten_ = false;
  // Lines came out of order once: from then on every change is a count from the start.
  bool sorted_ = false;
  std::set<std::int64_t> files_;  // the generations counted
  std::int64_t lastId_ = 0;
  Order last_;
  std::uint64_t bytes_ = 0;
};

}  // namespace results
