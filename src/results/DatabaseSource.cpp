#include "results/DatabaseSource.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "results/PoolTables.h"

namespace results {

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 3s;
constexpr auto kLongestPause = 30s;
constexpr int kPageRows = 100000;

constexpr const char* kLatestFiles =
    "SELECT DISTINCT ON (source, path) id FROM quorvane_files "
    "ORDER BY source, path, generation DESC";
// What was added since: in the order of arrival, which the shippers keep the order of time.
constexpr const char* kNewLines =
    "SELECT l.id, l.caller_id, l.digit, l.line, l.read_at, f.source, l.\"offset\", l.file, "
    "l.length FROM quorvane_lines l JOIN quorvane_files f ON f.id = l.file "
    "WHERE l.id > $1::bigint AND l.file = ANY($2::bigint[]) ORDER BY l.id LIMIT $3::integer";
// Everything, for a database whose lines did not come in the order of time.
constexpr const char* kAllLinesInOrder =
    "SELECT l.id, l.caller_id, l.digit, l.line, l.read_at, f.source, l.\"offset\", l.file, "
    "l.length FROM quorvane_lines l JOIN quorvane_files f ON f.id = l.file "
    "WHERE l.id > $1::bigint AND l.file = ANY($2::bigint[]) "
    "ORDER BY l.read_at, f.source, l.\"offset\", l.file LIMIT $3::integer";

}  // namespace

DatabaseSource::DatabaseSource(std::string connection)
    : connection_(std::move(connection)),
      shown_(Masked(connection_)),
      database_(connection_, kPatience) {}

bool DatabaseSource::SameAs(const EntrySource& other) const {
  const auto* database = dynamic_cast<const DatabaseSource*>(&other);
  return database && database->connection_ == connection_;
}

bool DatabaseSource::Rewritten() { return std::exchange(rewritten_, false); }

void DatabaseSource::Forget() {
  files_.clear();
  lastId_ = 0;
  last_ = {};
  bytes_ = 0;
  due_ = true;
}

bool DatabaseSource::Away(Clock::time_point now) {
  problem_ = "the database is away (" + database_.Error() + "), trying again";
  database_.Close();
  retryAt_ = now + pause_;
  pause_ = std::min<std::chrono::seconds>(pause_ * 2, kLongestPause);
  return false;
}

bool DatabaseSource::Connect(Clock::time_point now) {
  if (!database_.Open() || !database_.Run(std::string("LISTEN ") + kLinesChannel)) {
    return Away(now);
  }
  pause_ = kLookEvery;
  due_ = true;  // what came while away
  return true;
}

bool DatabaseSource::Read(const SourceLines& lines) {
  setAside_ = false;
  Clock::time_point now = Clock::now();
  if (!database_.IsOpen() && (now < retryAt_ || !Connect(now))) return false;
  if (!database_.Notifications().empty()) due_ = true;
  if (!database_.IsOpen()) return Away(now);
  if (!due_ && now < nextLook_) return true;
  due_ = false;
  nextLook_ = now + kLookEvery;

  std::optional<SqlRows> latest = database_.Run(kLatestFiles);
  if (!latest) {
    if (database_.ErrorCode() != kNoSuchTable) return Away(now);
    problem_ = "no pool lines here yet (no shipper has written to this database)";
    return false;
  }
  std::set<std::int64_t> current;
  for (int row = 0; row < latest->Count(); ++row) current.insert(latest->Integer(row, 0));
  // A file counted that is another one now: what it held counts no more.
  for (std::int64_t file : files_) {
    if (current.count(file) == 0) {
      rewritten_ = true;
      return true;
    }
  }
  files_ = std::move(current);
  std::string files = "{";
  for (std::int64_t file : files_) files += (files.size() > 1 ? "," : "") + std::to_string(file);
  files += "}";
  if (!ReadLines(lines, files)) return Away(now);
  problem_.clear();
  return true;
}

bool DatabaseSource::ReadLines(const SourceLines& lines, const std::string& files) {
  // Sorted by time the pages would need keys of their own: one page, as a disordered
  // database is rare.
  bool inOrder = sorted_ && lastId_ == 0;
  int page = inOrder ? std::numeric_limits<int>::max() : kPageRows;
  for (;;) {
    SqlValue values[] = {SqlValue::Text(std::to_string(lastId_)), SqlValue::Text(files),
                         SqlValue::Text(std::to_string(page))};
    std::optional<SqlRows> rows = database_.Run(inOrder ? kAllLinesInOrder : kNewLines, values);
    if (!rows) return false;
    for (int row = 0; row < rows->Count(); ++row) {
      Order order{rows->Integer(row, 4), std::string(rows->Bytes(row, 5)), rows->Integer(row, 6),
                  rows->Integer(row, 7)};
      if (order < last_) {
        // Written by something other than a shipper: counted again, in the order of time.
        sorted_ = true;
        rewritten_ = true;
        return true;
      }
      last_ = std::move(order);
      lastId_ = std::max(lastId_, rows->Integer(row, 0));
      bytes_ += static_cast<std::uint64_t>(rows->Integer(row, 8));
      if (!rows->IsNull(row, 2)) {
        std::string vote(rows->Bytes(row, 1));
        vote += ',';
        vote += static_cast<char>('0' + rows->Integer(row, 2));
        lines.complete(vote);
      } else if (!rows->IsNull(row, 3)) {
        lines.complete(rows->Bytes(row, 3));
      } else {
        lines.overlong();
      }
    }
    if (rows->Count() < page) return true;
  }
}

}  // namespace results
