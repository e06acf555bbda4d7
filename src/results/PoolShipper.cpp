#include "results/PoolShipper.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "results/FileBytes.h"
#include "results/PoolEntry.h"
#include "results/PoolTables.h"

namespace results {

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;
constexpr auto kLongestPause = 30s;
constexpr const char* kUniqueViolation = "23505";

// The binary COPY format: a header, then per row its field count and each field's length
// (-1 for NULL) and bytes, big-endian, then -1.
class CopyRows {
 public:
  CopyRows() { data_.append("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19); }
  void Row(int fields) { Number(fields, 2); }
  void Integer(std::int64_t value, int size) {
    Number(size, 4);
    Number(value, size);
  }
  void Bytes(std::string_view bytes) {
    Number(static_cast<std::int64_t>(bytes.size()), 4);
    data_.append(bytes);
  }
  void Null() { Number(-1, 4); }
  std::string Finish() {
    Number(-1, 2);
    return std::move(data_);
  }

 private:
  void Number(std::int64_t value, int size) {
    for (int i = size - 1; i >= 0; --i) {
      data_.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i)));
    }
  }
  std::string data_;
};

std::string TimeText(std::chrono::system_clock::time_point when) {
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(micros / 1000000);
  tm parts;
  gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lld+00", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<long long>(micros % 1000000));
  return text;
}

}  // namespace

PoolShipper::PoolShipper(std::string connection, std::string source, std::vector<std::string> paths,
                         std::function<void(const std::string&)> say)
    : database_(connection, kPatience),
      shown_(Masked(connection)),
      source_(std::move(source)),
      say_(std::move(say)) {
  for (std::string& path : paths) {
    files_.emplace_back();
    files_.back().path = std::move(path);
  }
}

void PoolShipper::Away(const std::string& why, Clock::time_point now) {
  database_.Close();
  if (!away_) {
    say_("the database " + shown_ + " is away (" + why +
         "); the pool files keep the votes, trying again");
  }
  away_ = wasAway_ = true;
  caughtUp_ = 0;
  retryAt_ = now + pause_;
  pause_ = std::min<std::chrono::seconds>(pause_ * 2, kLongestPause);
}

void PoolShipper::Problem(File& file, const std::string& problem) {
  if (problem != file.problem && !problem.empty()) say_(file.path + ": " + problem);
  file.problem = problem;
}

bool PoolShipper::Connect() {
  std::string problem;
  if (!database_.Open() || !PreparePoolTables(database_, &problem)) return false;
  // Where each file stands is the database's to say after any break.
  for (File& file : files_) file.id = 0;
  away_ = false;
  pause_ = 1s;
  return true;
}

bool PoolShipper::Turn(Clock::time_point now) {
  if (!database_.IsOpen()) {
    if (now < retryAt_) return false;
    if (!Connect()) {
      std::string why = database_.Error();
      Away(why.empty() ? "the tables cannot be made" : why, now);
      return false;
    }
  }
  bool more = false;
  for (File& file : files_) {
    if (!ShipFile(file, &more)) {
      Away(database_.Error(), now);
      return false;
    }
  }
  if (wasAway_ && !more) {
    say_("the database " + shown_ + " is back; " + std::to_string(caughtUp_) +
         (caughtUp_ == 1 ? " line" : " lines") + " caught up");
    wasAway_ = false;
  }
  return more;
}

bool PoolShipper::Changed(const File& file, int fd, const struct stat& status) const {
  if (file.id == 0 || !file.known) return true;
  return ChangedSince(file.seen, fd, status, file.shipped);
}

bool PoolShipper::ShipFile(File& file, bool* more) {
  OpenFile open(file.path);
  struct stat status;
  if (open.Fd() < 0 || ::fstat(open.Fd(), &status) != 0) {
    Problem(file, std::string(std::strerror(errno)) + " (waiting for it)");
    return true;
  }
  if (!S_ISREG(status.st_mode)) {
    Problem(file, "not a regular file");
    return true;
  }
  // A file named twice (or through a link) would count twice in the database.
  for (const File& earlier : files_) {
    if (&earlier == &file) break;
    if (earlier.known && earlier.seen.device == status.st_dev &&
        earlier.seen.inode == status.st_ino) {
      Problem(file, "the same file as " + earlier.path + ", shipped once");
      file.known = false;
      return true;
    }
  }
  if (Changed(file, open.Fd(), status) && !Resume(file, open.Fd(), status)) return false;
  file.known = true;
  file.seen.device = status.st_dev;
  file.seen.inode = status.st_ino;
  file.seen.size = static_cast<std::uint64_t>(status.st_size);
  file.seen.change = status.st_ctim;

  std::string problem;
  std::optional<LinesRead> read =
      ReadShippedLines(open.Fd(), file.shipped, file.digest, kBatchLines, &problem);
  if (!read) {
    Problem(file, problem);
    return true;
  }
  Problem(file, "");
  if (read->lines.empty()) return true;
  switch (Send(file, *read)) {
    case Sent::kFailed:
      return false;
    case Sent::kAgain:
      file.id = 0;  // another shipper wrote some of them: start again from the database
      *more = true;
      return true;
    case Sent::kDone:
      break;
  }
  file.shipped = read->end;
  file.digest = read->digest;
  file.seen.tail = TailBefore(open.Fd(), file.shipped);
  shipped_ += read->lines.size();
  caughtUp_ += read->lines.size();
  *more = *more || read->more;
  return true;
}

std::optional<PoolShipper::Position> PoolShipper::Latest(const File& file) {
  SqlValue where[] = {SqlValue::Text(source_), SqlValue::Text(file.path)};
  std::optional<SqlRows> latest = database_.Run(
      "SELECT f.id, f.generation, l.\"offset\" + l.length, l.digest, "
      "to_char(l.read_at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS') FROM quorvane_files f "
      "LEFT JOIN LATERAL (SELECT \"offset\", length, digest, read_at FROM quorvane_lines "
      "WHERE file = f.id ORDER BY \"offset\" DESC LIMIT 1) l ON true "
      "WHERE f.source = $1 AND f.path = $2 ORDER BY f.generation DESC LIMIT 1",
      where);
  if (!latest) return std::nullopt;
  Position position;
  if (latest->Count() == 1) {
    position.id = latest->Integer(0, 0);
    position.generation = latest->Integer(0, 1);
    if (!latest->IsNull(0, 2)) {
      position.end = static_cast<std::uint64_t>(latest->Integer(0, 2));
      position.digest = static_cast<std::uint64_t>(latest->Integer(0, 3));
      position.lastRead = latest->Bytes(0, 4);
    }
  }
  return position;
}

bool PoolShipper::Resume(File& file, int fd, const struct stat& status) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::optional<Position> latest = Latest(file);
    if (!latest) return false;
    if (latest->id != 0 && static_cast<std::uint64_t>(status.st_size) >= latest->end &&
        DigestOfStart(fd, latest->end) == latest->digest) {
      file.id = latest->id;
      file.shipped = latest->end;
      file.digest = latest->digest;
      file.seen.tail = TailBefore(fd, latest->end);
      return true;
    }
    SqlValue fresh[] = {SqlValue::Text(source_), SqlValue::Text(file.path),
                        SqlValue::Text(std::to_string(latest->generation + 1)),
                        SqlValue::Text(std::to_string(status.st_dev)),
                        SqlValue::Text(std::to_string(status.st_ino))};
    std::optional<SqlRows> made = database_.Run(
        "INSERT INTO quorvane_files (source, path, generation, device, inode) "
        "VALUES ($1, $2, $3::integer, $4::bigint, $5::bigint) ON CONFLICT DO NOTHING RETURNING id",
        fresh);
    if (!made) return false;
    if (made->Count() == 1) {
      if (latest->generation > 0) {
        say_(file.path +
             " is another file now (replaced, truncated or rewritten); its lines are "
             "shipped as generation " +
             std::to_string(latest->generation + 1));
      }
      file.id = made->Integer(0, 0);
      file.shipped = 0;
      file.digest = kDigestStart;
      file.seen.tail.clear();
      return true;
    }
    // Another shipper of the same file made it first: take its row.
  }
  return true;  // file.id stays 0: the next turn looks again
}

bool PoolShipper::Check(std::vector<Backlog>* backlog) {
  if (!database_.Open()) return false;
  for (const File& file : files_) {
    Backlog waiting;
    waiting.path = file.path;
    OpenFile open(file.path);
    struct stat status;
    bool readable = open.Fd() >= 0 && ::fstat(open.Fd(), &status) == 0;
    if (!readable) waiting.problem = std::strerror(errno);
    std::optional<Position> latest = Latest(file);
    bool noTables = !latest && database_.IsOpen() && database_.ErrorCode() == kNoSuchTable;
    if (!latest && !noTables) return false;
    if (readable) {
      std::uint64_t from = 0, digest = kDigestStart;
      if (latest && latest->id != 0 && static_cast<std::uint64_t>(status.st_size) >= latest->end &&
          DigestOfStart(open.Fd(), latest->end) == latest->digest) {
        from = latest->end;
        digest = latest->digest;
        waiting.lastShipped = latest->lastRead;
      }
      for (bool more = true; more;) {
        std::optional<LinesRead> read =
            ReadShippedLines(open.Fd(), from, digest, kBatchLines, &waiting.problem);
        if (!read) break;
        waiting.lines += read->lines.size();
        from = read->end;
        digest = read->digest;
        more = read->more;
      }
    }
    backlog->push_back(std::move(waiting));
  }
  return true;
}

PoolShipper::Sent PoolShipper::Send(File& file, const LinesRead& read) {
  if (file.id == 0) return Sent::kAgain;
  SqlValue lock[] = {SqlValue::Text(std::to_string(kLinesLock))};
  SqlValue now[] = {SqlValue::Text(TimeText(std::chrono::system_clock::now()))};
  if (!database_.Run("BEGIN") || !database_.Run("SELECT pg_advisory_xact_lock($1::bigint)", lock)) {
    return Sent::kFailed;
  }
  // Never before a line already there, so that the order of arrival is the order of time.
  std::optional<SqlRows> readAt = database_.Run(
      "SELECT GREATEST($1::timestamptz, (SELECT read_at + interval '1 microsecond' FROM "
      "quorvane_lines ORDER BY id DESC LIMIT 1))",
      now);
  if (!readAt) return Sent::kFailed;
  std::int64_t when = readAt->Integer(0, 0);

  CopyRows rows;
  for (const ShippedLine& line : read.lines) {
    rows.Row(8);
    rows.Integer(file.id, 8);
    rows.Integer(static_cast<std::int64_t>(line.offset), 8);
    rows.Integer(line.length, 4);
    std::optional<PoolEntry> entry;
    if (!line.overlong) entry = ParsePoolEntry(line.text);
    if (entry) {
      rows.Bytes(entry->callerId);
      rows.Integer(entry->digit, 2);
      rows.Null();
    } else {
      rows.Null();
      rows.Null();
      if (line.overlong) {
        rows.Null();
      } else {
        rows.Bytes(line.text);
      }
    }
    rows.Integer(static_cast<std::int64_t>(line.digest), 8);
    rows.Integer(when, 8);
  }
  bool copied = database_.Copy(
      "COPY quorvane_lines (file, \"offset\", length, caller_id, digit, line, digest, read_at) "
      "FROM STDIN (FORMAT binary)",
      rows.Finish());
  if (!copied || !database_.Run(std::string("NOTIFY ") + kLinesChannel) ||
      !database_.Run("COMMIT")) {
    if (!database_.IsOpen()) return Sent::kFailed;
    bool repeated = database_.ErrorCode() == kUniqueViolation;
    database_.Run("ROLLBACK");  // keeps Error() for Turn to say
    return repeated ? Sent::kAgain : Sent::kFailed;
  }
  return Sent::kDone;
}

}  // namespace results
