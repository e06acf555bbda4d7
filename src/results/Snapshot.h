#pragma once
// What every view of the results shows: one plain value, copied out of the follower, so a
// window or a web page can hold it while the follower goes on reading.
#include <cstdint>
#include <string>
#include <vector>

#include "results/OptionLabels.h"

namespace results {

// Which votes of a caller ID count. The pool file keeps every vote; the policy only
// chooses among them at tally time.
enum class Policy {
  kAll,    // every vote: the raw count
  kFirst,  // one vote per caller ID: the first one in the pool
  kLast,   // one vote per caller ID: the latest one
};
// Votes without a caller ID (the line begins with the comma).
enum class Anonymous {
  kCount,  // each one counts, whatever the policy
  kDrop,   // none counts
};

struct TallyRules {
  Policy policy = Policy::kAll;
  Anonymous anonymous = Anonymous::kCount;
  // The settings' `options`: the digits 0 up to it are the poll's options. Any other digit
  // found in the pool is counted apart, outside the total and the shares.
  int options = 3;
  // What the views call each option; they count nothing.
  OptionLabels labels{};
};

struct DigitCount {
  int digit = 0;
  std::uint64_t votes = 0;
  double share = 0;     // of `total`, 0 to 1; 0 for digits that are not options
  std::string label{};  // the option's name, "" for none (and for digits that are not options)
};

struct FileStatus {
  std::string path;
  std::uint64_t bytesRead = 0;  // complete lines taken from it
  std::string problem;          // "" while it reads well, else why it does not
  bool sameAsEarlier = false;   // the problem is only that an earlier path names it too
};

struct Snapshot {
  TallyRules rules;
  std::vector<DigitCount> options;      // every option 0..rules.options, in order
  std::vector<DigitCount> otherDigits;  // digits above `options` that were seen, in order
  std::uint64_t total = 0;              // votes counted for the options
  std::uint64_t otherVotes = 0;         // votes counted for otherDigits
  std::uint64_t unreadable = 0;         // lines that are not "callerid,digit"
  std::uint64_t entries = 0;            // readable lines, before the policy
  std::uint64_t setAsideRepeats = 0;    // repeat votes the policy did not count
  std::uint64_t setAsideAnonymous = 0;  // anonymous votes left out
  std::uint64_t SetAside() const { return setAsideRepeats + setAsideAnonymous; }
  // Pool entries that arrived while following, per minute, oldest first; the last element
  // is the minute now running, the first the one of the first Update(). Empty before it.
  std::vector<std::uint32_t> votesPerMinute;
  std::vector<FileStatus> files;
  std::uint64_t version = 0;  // grows with every change of the counts
};

// "all votes", "first vote per caller ID", "last vote per caller ID"; and the words for
// the anonymous choice and the command line's spellings.
const char* PolicyName(Policy policy);
const char* PolicyKeyword(Policy policy);      // "all", "first", "last"
const char* AnonymousKeyword(Anonymous mode);  // "count", "drop"
bool ParsePolicy(const std::string& text, Policy* policy);
bool ParseAnonymous(const std::string& text, Anonymous* mode);

}  // namespace results
