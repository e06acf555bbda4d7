#include "results/Database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace results {

namespace {

constexpr std::string_view kUriSchemes[] = {"postgresql://", "postgres://"};
constexpr std::string_view kMask = "****";

bool IsUri(std::string_view text) {
  for (std::string_view scheme : kUriSchemes) {
    if (text.starts_with(scheme)) return true;
  }
  return false;
}

std::string OneLine(const char* message) {
  std::string line = message ? message : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  return line;
}

// The URI's password: after the user's colon in the part before the host, and the
// `password` query parameter.
std::string MaskedUri(std::string_view uri) {
  std::string masked(uri);
  std::size_t start = masked.find("://") + 3;
  std::size_t end = std::min(masked.find_first_of("/?", start), masked.size());
  std::size_t at = masked.rfind('@', end);
  if (at != std::string::npos && at >= start) {
    std::size_t colon = masked.find(':', start);
    if (colon < at) masked.replace(colon + 1, at - colon - 1, kMask);
  }
  for (std::size_t query = masked.find('?'); query != std::string::npos;
       query = masked.find('&', query + 1)) {
    if (masked.compare(query + 1, 9, "password=") != 0) continue;
    std::size_t value = query + 10;
    std::size_t valueEnd = std::min(masked.find('&', value), masked.size());
    masked.replace(value, valueEnd - value, kMask);
  }
  return masked;
}

// password = value, the value bare or in single quotes with backslash escapes.
std::string MaskedKeywords(std::string_view text) {
  std::string masked(text);
  for (std::size_t at = masked.find("password"); at != std::string::npos;
       at = masked.find("password", at + 1)) {
    if (at > 0 && masked[at - 1] != ' ' && masked[at - 1] != '\t') continue;
    std::size_t equals = masked.find_first_not_of(" \t", at + 8);
    if (equals == std::string::npos || masked[equals] != '=') continue;
    std::size_t value = masked.find_first_not_of(" \t", equals + 1);
    if (value == std::string::npos) break;
    std::size_t valueEnd = value;
    if (masked[value] == '\'') {
      for (valueEnd = value + 1; valueEnd < masked.size() && masked[valueEnd] != '\''; ++valueEnd) {
        if (masked[valueEnd] == '\\') ++valueEnd;
      }
      valueEnd = std::min(valueEnd + 1, masked.size());
    } else {
      valueEnd = std::min(masked.find_first_of(" \t", value), masked.size());
    }
    masked.replace(value, valueEnd - value, kMask);
  }
  return masked;
}

}  // namespace

bool IsDatabaseName(std::string_view text) {
  if (IsUri(text)) return true;
  if (text.find('=') == std::string_view::npos) return false;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(std::string(text).c_str(), &error);
  PQfreemem(error);
  if (!options) return false;
  PQconninfoFree(options);
  return true;
}

std::string Masked(std::string_view connection) {
  return IsUri(connection) ? MaskedUri(connection) : MaskedKeywords(connection);
}

bool CarriesPassword(std::string_view connection) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(std::string(connection).c_str(), &error);
  PQfreemem(error);
  if (!options) return false;
  bool carries = false;
  for (PQconninfoOption* option = options; option->keyword; ++option) {
    if (std::strcmp(option->keyword, "password") == 0 && option->val && *option->val) {
      carries = true;
    }
  }
  PQconninfoFree(options);
  return carries;
}

SqlRows::SqlRows(pg_result* result) : result_(result) {}
SqlRows::~SqlRows() { PQclear(result_); }
SqlRows::SqlRows(SqlRows&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}

int SqlRows::Count() const { return PQntuples(result_); }

bool SqlRows::IsNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

std::string_view SqlRows::Bytes(int row, int column) const {
  return {PQgetvalue(result_, row, column),
          static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

std::int64_t SqlRows::Integer(int row, int column) const {
  std::string_view bytes = Bytes(row, column);
  std::uint64_t value = 0;
  for (char byte : bytes) value = value << 8 | static_cast<unsigned char>(byte);
  // Sign-extend the narrower types.
  if (!bytes.empty() && bytes.size() < 8 && (static_cast<unsigned char>(bytes[0]) & 0x80)) {
    value |= ~std::uint64_t{0} << (8 * bytes.size());
  }
  return static_cast<std::int64_t>(value);
}

std::uint64_t SqlRows::Affected() const {
  const char* tuples = PQcmdTuples(result_);
  return tuples && *tuples ? std::stoull(tuples) : 0;
}

Database::Database(std::string connection, std::chrono::milliseconds patience)
    : connection_string_(std::move(connection)), patience_(patience) {}

Database::~Database() { Close(); }

void Database::Close() {
  if (connection_) PQfinish(connection_);
  connection_ = nullptr;
}

void Database::Fail(std::string error) {
  error_ = std::move(error);
  errorCode_.clear();
  Close();
}

int Database::Socket() const { return connection_ ? PQsocket(connection_) : -1; }

bool Database::WaitFor(bool writable) {
  pollfd ready{PQsocket(connection_), static_cast<short>(writable ? POLLOUT : POLLIN), 0};
  int got;
  do {
    got = ::poll(&ready, 1, static_cast<int>(patience_.count()));
  } while (got < 0 && errno == EINTR);
  if (got > 0) return true;
  Fail("no answer from the database within " + std::to_string(patience_.count() / 1000) + " s");
  return false;
}

bool Database::Open() {
  if (connection_) return true;
  std::string userTimeout = std::to_string(patience_.count());
  // Ours first, so that the user's string may set any of them otherwise.
  const char* keywords[] = {"application_name",
                            "keepalives_idle",
                            "keepalives_interval",
                            "keepalives_count",
                            "tcp_user_timeout",
                            "dbname",
                            nullptr};
  const char* values[] = {
      "quorvane", "10", "5", "3", userTimeout.c_str(), connection_string_.c_str(), nullptr};
  connection_ = PQconnectStartParams(keywords, values, 1);
  if (!connection_) {
    Fail("out of memory");
    return false;
  }
  // libpq prints what the server says unasked ("FATAL: terminating connection" as it stops)
  // on standard error; the failure that follows reaches the operator in our own words.
  PQsetNoticeProcessor(
      connection_, [](void*, const char*) {}, nullptr);
  for (;;) {
    PostgresPollingStatusType status = PQconnectPoll(connection_);
    if (status == PGRES_POLLING_OK) break;
    if (status == PGRES_POLLING_FAILED) {
      Fail(OneLine(PQerrorMessage(connection_)));
      return false;
    }
    if (!WaitFor(status == PGRES_POLLING_WRITING)) return false;
  }
  if (PQsetnonblocking(connection_, 1) != 0) {
    Fail(OneLine(PQerrorMessage(connection_)));
    return false;
  }
  error_.clear();
  return true;
}

bool Database::Flush() {
  for (;;) {
    int left = PQflush(connection_);
    if (left == 0) return true;
    if (left < 0) {
      Fail(OneLine(PQerrorMessage(connection_)));
      return false;
    }
    // libpq reads while it writes, so that a server that answers first cannot block us.
    pollfd ready{PQsocket(connection_), POLLIN | POLLOUT, 0};
    int got;
    do {
      got = ::poll(&ready, 1, static_cast<int>(patience_.count()));
    } while (got < 0 && errno == EINTR);
    if (got == 0) return WaitFor(true);
    if ((ready.revents & POLLIN) != 0 && PQconsumeInput(connection_) == 0) {
      Fail(OneLine(PQerrorMessage(connection_)));
      return false;
    }
  }
}

// The last result of what was sent; the first failure when one failed.
std::optional<SqlRows> Database::TakeResult() {
  std::optional<SqlRows> kept;
  std::string failure, failureCode;
  for (;;) {
    while (PQisBusy(connection_)) {
      if (!WaitFor(false)) return std::nullopt;
      if (PQconsumeInput(connection_) == 0) {
        Fail(OneLine(PQerrorMessage(connection_)));
        return std::nullopt;
      }
    }
    PGresult* result = PQgetResult(connection_);
    if (!result) break;
    ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COPY_IN) return SqlRows(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && failure.empty()) {
      failure = OneLine(PQresultErrorMessage(result));
      const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
      failureCode = code ? code : "";
    }
    kept.emplace(result);
  }
  if (PQstatus(connection_) == CONNECTION_BAD) {
    Fail(failure.empty() ? OneLine(PQerrorMessage(connection_)) : failure);
    return std::nullopt;
  }
  if (!failure.empty()) {
    error_ = failure;
    errorCode_ = failureCode;
    return std::nullopt;
  }
  return kept;
}

std::optional<SqlRows> Database::Run(std::string_view sql, std::span<const SqlValue> values) {
  // Never a silent reconnection: a transaction under way would go on outside of it.
  if (!connection_) {
    error_ = "not connected";
    errorCode_.clear();
    return std::nullopt;
  }
  std::vector<const char*> data;
  std::vector<int> lengths, formats;
  for (const SqlValue& value : values) {
    data.push_back(value.null ? nullptr : value.data.c_str());
    lengths.push_back(static_cast<int>(value.data.size()));
    formats.push_back(value.bytes ? 1 : 0);
  }
  if (PQsendQueryParams(connection_, std::string(sql).c_str(), static_cast<int>(values.size()),
                        nullptr, data.data(), lengths.data(), formats.data(), 1) == 0) {
    Fail(OneLine(PQerrorMessage(connection_)));
    return std::nullopt;
  }
  if (!Flush()) return std::nullopt;
  return TakeResult();
}

bool Database::Copy(std::string_view sql, std::string_view data) {
  std::optional<SqlRows> started = Run(sql);
  if (!started) return false;
  if (PQresultStatus(started->result_) != PGRES_COPY_IN) {
    error_ = "COPY did not start";
    return false;
  }
  constexpr std::size_t kPiece = 1 << 16;
  for (std::size_t at = 0; at < data.size();) {
    std::size_t size = std::min(kPiece, data.size() - at);
    int put = PQputCopyData(connection_, data.data() + at, static_cast<int>(size));
    if (put < 0) {
      Fail(OneLine(PQerrorMessage(connection_)));
      return false;
    }
    if (put == 0 && !WaitFor(true)) return false;
    if (put == 1) at += size;
    if (!Flush()) return false;
  }
  int ended;
  while ((ended = PQputCopyEnd(connection_, nullptr)) == 0) {
    if (!WaitFor(true)) return false;
  }
  if (ended < 0 || !Flush()) {
    if (connection_) Fail(OneLine(PQerrorMessage(connection_)));
    return false;
  }
  return TakeResult().has_value();
}

std::vector<std::string> Database::Notifications() {
  std::vector<std::string> channels;
  if (!connection_) return channels;
  if (PQconsumeInput(connection_) == 0) {
    Fail(OneLine(PQerrorMessage(connection_)));
    return channels;
  }
  while (PGnotify* notify = PQnotifies(connection_)) {
    channels.emplace_back(notify->relname);
    PQfreemem(notify);
  }
  return channels;
}

}  // namespace results
