#include "results/Tally.h"

#include <algorithm>

#include "results/PoolEntry.h"

namespace results {

void Tally::AddLine(std::string_view line) {
  auto entry = ParsePoolEntry(line);
  if (!entry || entry->callerId.size() > CallerVotes::kMaxCallerIdBytes) {
    ++unreadable_;
    return;
  }
  ++entries_;
  AddVote(entry->callerId, entry->digit);
}

void Tally::AddVote(std::string_view callerId, int digit) {
  if (callerId.empty()) {
    // No caller ID means no way to tell two callers apart: never merged into one.
    if (rules_.anonymous == Anonymous::kDrop) {
      ++setAsideAnonymous_;
    } else {
      ++votes_[digit];
    }
    return;
  }
  if (rules_.policy == Policy::kAll) {
    ++votes_[digit];
    return;
  }
  bool inserted = false;
  std::uint8_t* held = callers_.FindOrInsert(callerId, static_cast<std::uint8_t>(digit), &inserted);
  if (held == nullptr) {
    ++unreadable_;  // no room left to tell this caller from the others
    --entries_;
    return;
  }
  if (inserted) {
    ++votes_[digit];
    return;
  }
  ++setAsideRepeats_;
  if (rules_.policy == Policy::kLast) {
    --votes_[*held];
    ++votes_[digit];
    *held = static_cast<std::uint8_t>(digit);
  }
}

void Tally::Fill(Snapshot* snapshot) const {
  snapshot->rules = rules_;
  snapshot->options.clear();
  snapshot->otherDigits.clear();
  int highestOption = std::min(rules_.options, 9);
  std::uint64_t total = 0, other = 0;
  for (int digit = 0; digit <= 9; ++digit) {
    if (digit <= highestOption) {
      total += votes_[digit];
    } else {
      other += votes_[digit];
    }
  }
  for (int digit = 0; digit <= 9; ++digit) {
    if (digit <= highestOption) {
      double share =
          total == 0 ? 0.0 : static_cast<double>(votes_[digit]) / static_cast<double>(total);
      snapshot->options.push_back({digit, votes_[digit], share, rules_.labels[digit]});
    } else if (votes_[digit] > 0) {
      snapshot->otherDigits.push_back({digit, votes_[digit], 0.0, ""});
    }
  }
  snapshot->total = total;
  snapshot->otherVotes = other;
  snapshot->unreadable = unreadable_;
  snapshot->entries = entries_;
  snapshot->setAsideRepeats = setAsideRepeats_;
  snapshot->setAsideAnonymous = setAsideAnonymous_;
}

}  // namespace results
