#pragma once
// The tables that hold every machine's pool lines in PostgreSQL, made when missing.
//
//   quorvane_files: one row per pool file as a shipper found it: the machine (`source`), its
//     path, and a generation that grows each time the file at that path is another one
//     (replaced, truncated, rewritten). A path's highest generation is the file it holds now.
//   quorvane_lines: one row per complete line, unique on (file, offset): the caller ID and
//     key of a vote, or the text of a line that is none (NULL for a line too long to keep),
//     the digest of the file up to the line's end, and the time the shipper read it.
//
// Shippers add lines one transaction at a time under one advisory lock, and no line is ever
// read before one already there, so the order of `id` is the order of (read_at, source,
// offset) and a reader needs only the rows after the last one it has seen.
#include <string>

#include "results/Database.h"

namespace results {

inline constexpr int kPoolTablesVersion = 1;
// The SQLSTATE of a statement on tables that are not there (yet).
inline constexpr const char* kNoSuchTable = "42P01";
// NOTIFYed with each batch of lines.
inline constexpr const char* kLinesChannel = "quorvane_lines";
// Held by each batch while it writes, so that batches come in one order.
inline constexpr long long kLinesLock = 0x51756f72;

// Makes the tables unless they are there in this version. False, with the reason, when
// they cannot be made or are of another version.
bool PreparePoolTables(Database& database, std::string* problem);

}  // namespace results
