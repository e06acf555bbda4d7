#pragma once
// Where the pool entries of a count come from: a pool file (PoolSource.h) or the database
// that gathers every machine's pool lines (DatabaseSource.h). The follower reads each one a
// piece at a time, and counts all again from the start when one says that what it handed
// over no longer holds.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace results {

struct SourceLines {
  std::function<void(std::string_view)> complete;  // a line without its line end
  std::function<void()> overlong;                  // a line too long to be a vote
};

class EntrySource {
 public:
  virtual ~EntrySource() = default;

  // True when what was handed over no longer holds; Forget(), then Read() from the start.
  virtual bool Rewritten() = 0;
  virtual void Forget() = 0;
  // Hands over what is new since the last call. False when it cannot be read now (Problem()
  // says why; the follower tries again at its next turn).
  virtual bool Read(const SourceLines& lines) = 0;

  // True when both name what must not count twice.
  virtual bool SameAs(const EntrySource& other) const = 0;
  // Counts nothing from it, as an earlier name names the same: forgets what was read and
  // shows `problem`.
  void SetAside(std::string problem) {
    Forget();
    problem_ = std::move(problem);
    setAside_ = true;
  }
  bool IsSetAside() const { return setAside_; }

  // The name to show (a path, or a connection string with its password masked).
  virtual const std::string& Name() const = 0;
  // The bytes of the complete lines handed over so far.
  virtual std::uint64_t Offset() const = 0;
  const std::string& Problem() const { return problem_; }

 protected:
  std::string problem_;
  bool setAside_ = false;
};

}  // namespace results
