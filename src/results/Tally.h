#pragma once
// The counts of one set of pool entries under one set of rules, entry by entry.
#include <array>
#include <cstdint>
#include <string_view>

#include "results/CallerVotes.h"
#include "results/Snapshot.h"

namespace results {

class Tally {
 public:
  explicit Tally(TallyRules rules) : rules_(rules) {}

  // One complete line, without its line end.
  void AddLine(std::string_view line);
  void AddUnreadable() { ++unreadable_; }
  // Fills the counting part of `snapshot` (rules, options, other digits, totals).
  void Fill(Snapshot* snapshot) const;
  const TallyRules& Rules() const { return rules_; }

 private:
  void AddVote(std::string_view callerId, int digit);

  TallyRules rules_;
  std::array<std::uint64_t, 10> votes_{};
  std::uint64_t unreadable_ = 0;
  std::uint64_t entries_ = 0;
  std::uint64_t setAsideRepeats_ = 0;
  std::uint64_t setAsideAnonymous_ = 0;
  CallerVotes callers_;
};

}  // namespace results
