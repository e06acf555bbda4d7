#pragma once
// One pool file, read a piece at a time: after the first read only the bytes appended since.
// A line counts once its line end has arrived; the monitor writes CR LF, and a line ending
// in LF alone (a file edited by hand) is taken too. A line still being written stays
// unread until its LF comes.
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "results/EntrySource.h"
#include "results/FileSeen.h"

namespace results {

class PoolSource : public EntrySource {
 public:
  // Longer lines are unreadable: no caller ID comes near it, and it bounds what one line
  // may hold in memory.
  static constexpr std::size_t kMaxLineBytes = 4096;

  explicit PoolSource(std::string path) : path_(std::move(path)) {}

  // True when what was read no longer is the start of the file: it shrank, was replaced by
  // another file (a new inode), went away, its bytes before the read position changed, or
  // it changed without growing (rewritten in place to the same size).
  bool Rewritten() override;
  void Forget() override;
  // Hands over every complete line after the read position and moves past them. False
  // when the file cannot be read now (a missing file is no error to the follower, since
  // the first vote creates it).
  bool Read(const SourceLines& lines) override;

  // True when both paths name one file now (a link, or the same name twice).
  bool SameAs(const EntrySource& other) const override;

  const std::string& Name() const override { return path_; }
  std::uint64_t Offset() const override { return offset_; }

 private:
  bool ReadFrom(int fd, std::uint64_t size, const SourceLines& lines);

  std::string path_;
  std::uint64_t offset_ = 0;  // just after the last complete line
  bool known_ = false;        // seen_'s device and inode belong to what was read
  FileSeen seen_;
  bool skippingOverlong_ = false;  // offset_ is inside a line already counted as overlong
};

}  // namespace results
