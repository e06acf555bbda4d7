#pragma once
// The results of a poll, kept up to date from its pool files: the one object every view of
// the results (the command line's table, the results window, the results page) builds on.
//
//   results::PoolFollower follower({"/srv/poll/pool.txt"}, {Policy::kFirst, Anonymous::kDrop, 3});
//   follower.Update();                      // first read: the whole file
//   results::Snapshot shown = follower.Take();
//   ...                                     // then, every few hundred milliseconds:
//   if (follower.Update()) shown = follower.Take();
//
// Update() reads only the bytes appended since the last call, so its cost does not grow
// with the file. A file that shrank, was replaced (another inode), went away or was
// rewritten in place makes every file count again from its start; so does SetRules(), as
// the pool keeps every vote and the rules only choose among them. Lines still being written
// (no LF yet) wait for the next Update().
//
// Snapshot (Snapshot.h) holds the rules shown, per option its votes and share, the other
// digits apart, the total, unreadable lines, the votes the policy set aside, pool entries
// per minute over the last hour, and per file how far it was read or why it cannot be.
//
// Cost: a look at an unchanged or slightly grown file is some 15 microseconds, so a window
// may call Update() from a 250 ms timer on its own thread; the first read of a large pool
// (10 million lines) takes a few tenths of a second with the "all" policy and a few seconds
// with "first"/"last", so a window that must not freeze does the first Update() (and the
// one after SetRules()) on a worker. Text for export: TallyText.h (FormatCsv, FormatJson).
//
// Not thread-safe: one thread calls Update(); a view on another thread takes its copies
// through that thread (a Snapshot is a plain value to hand over).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "results/EntrySource.h"
#include "results/Snapshot.h"
#include "results/Tally.h"
#include "results/VoteRate.h"

namespace results {

class PoolFollower {
 public:
  using Clock = std::chrono::steady_clock;

  // The files are counted together, in this order; a file named twice (or through a link)
  // counts once. A PostgreSQL connection string among them (IsDatabaseName) counts the
  // pool lines that shippers gathered there (DatabaseSource.h).
  PoolFollower(std::vector<std::string> paths, TallyRules rules);
  ~PoolFollower();
  PoolFollower(PoolFollower&&) noexcept;

  // True when the counts or a file's state changed.
  bool Update() { return Update(Clock::now()); }
  bool Update(Clock::time_point now);
  Snapshot Take() const { return Take(Clock::now()); }
  Snapshot Take(Clock::time_point now) const;

  // Counts every file again from its start under `rules` (at the next Update).
  void SetRules(const TallyRules& rules);
  const TallyRules& Rules() const { return tally_.Rules(); }

 private:
  void ReadAll();
  void Restart();
  std::vector<std::string> Problems() const;
  const EntrySource* SameFileEarlier(std::size_t index) const;

  std::vector<std::unique_ptr<EntrySource>> sources_;
  Tally tally_;
  VoteRate rate_;
  bool started_ = false;
  bool rulesChanged_ = false;
  std::uint64_t version_ = 0;
};

}  // namespace results
