#pragma once
// One connection to PostgreSQL through libpq, owned by one thread. Every wait for the server
// is bounded by `patience`: a server that does not answer within it (stopped, or behind a
// network that went away) counts as gone, and the connection is closed, so that no caller
// hangs on it. Statements take their values as parameters only; results come in binary.
//
// The connection string is the user's (a libpq "key=value" string or a postgresql:// URI);
// the password comes the libpq ways (~/.pgpass, PGPASSFILE), never from the string itself,
// which is shown with Masked() wherever a person may read it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace results {

// True for what names a database rather than a pool file: a postgresql:// (or postgres://)
// URI or a libpq "key=value" string.
bool IsDatabaseName(std::string_view text);
// The connection string with any password in it replaced by "****".
std::string Masked(std::string_view connection);
// True when the string carries a password, which would then show in `ps`.
bool CarriesPassword(std::string_view connection);

// A statement's value: text, or bytes sent as they are (for bytea).
struct SqlValue {
  std::string data;
  bool bytes = false;
  bool null = false;
  static SqlValue Text(std::string text) { return {std::move(text), false, false}; }
  static SqlValue Bytes(std::string data) { return {std::move(data), true, false}; }
  static SqlValue Null() { return {{}, false, true}; }
};

// The rows of one statement, in the binary format.
class SqlRows {
 public:
  explicit SqlRows(pg_result* result);
  ~SqlRows();
  SqlRows(SqlRows&& other) noexcept;
  SqlRows& operator=(SqlRows&&) = delete;
  SqlRows(const SqlRows&) = delete;
  SqlRows& operator=(const SqlRows&) = delete;

  int Count() const;
  bool IsNull(int row, int column) const;
  std::string_view Bytes(int row, int column) const;  // bytea, text
  std::int64_t Integer(int row, int column) const;    // smallint, integer, bigint, timestamptz
  std::uint64_t Affected() const;                     // rows an INSERT wrote

 private:
  friend class Database;
  pg_result* result_;
};

class Database {
 public:
  Database(std::string connection, std::chrono::milliseconds patience);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Connects unless connected. False, with Error(), when the server cannot be reached, turns
  // the login down or does not answer in time.
  bool Open();
  bool IsOpen() const { return connection_ != nullptr; }
  void Close();
  // Why the last call failed, in libpq's words (one line).
  const std::string& Error() const { return error_; }
  // The SQLSTATE of the last failed statement ("" when the connection failed).
  const std::string& ErrorCode() const { return errorCode_; }

  // One statement with $1, $2... as `values`, on the open connection. Nothing when it
  // failed; a failed connection is closed.
  std::optional<SqlRows> Run(std::string_view sql, std::span<const SqlValue> values = {});
  // COPY ... FROM STDIN with `data` in the format the statement names.
  bool Copy(std::string_view sql, std::string_view data);

  // The names of the channels notified since the last call, without waiting; an empty list
  // also when the connection has failed (IsOpen() tells).
  std::vector<std::string> Notifications();
  // The connection's socket, to wait on beside other descriptors; -1 when closed.
  int Socket() const;

 private:
  bool WaitFor(bool writable);
  bool Flush();
  std::optional<SqlRows> TakeResult();
  void Fail(std::string error);

  std::string connection_string_;
  std::chrono::milliseconds patience_;
  pg_conn* connection_ = nullptr;
  std::string error_;
  std::string errorCode_;
};

}  // namespace results
