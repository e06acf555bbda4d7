#pragma once
// A snapshot as text: the table for people, CSV for spreadsheets, JSON for programs and
// the results page.
#include <string>

#include "results/Snapshot.h"

namespace results {

// The policy line, the options with votes, share and a bar, the total, then the other
// digits, unreadable lines and (when following) the votes of the last minute.
std::string FormatTable(const Snapshot& snapshot, bool withRate);
// "option,votes,share" rows, then other digits, total, unreadable, set aside and the rules.
std::string FormatCsv(const Snapshot& snapshot);
// One line of JSON. `withFiles` adds the files' paths and problems, which a page shown to
// the public must not carry.
std::string FormatJson(const Snapshot& snapshot, bool withFiles);

}  // namespace results
