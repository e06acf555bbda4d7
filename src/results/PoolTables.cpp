#include "results/PoolTables.h"

namespace results {

namespace {

constexpr const char* kCreate[] = {
    "CREATE TABLE IF NOT EXISTS quorvane_files ("
    " id bigserial PRIMARY KEY,"
    " source text NOT NULL,"
    " path text NOT NULL,"
    " generation integer NOT NULL,"
    " device bigint NOT NULL,"
    " inode bigint NOT NULL,"
    " first_seen timestamptz NOT NULL DEFAULT now(),"
    " UNIQUE (source, path, generation))",
    "CREATE TABLE IF NOT EXISTS quorvane_lines ("
    " id bigserial PRIMARY KEY,"
    " file bigint NOT NULL,"
    " \"offset\" bigint NOT NULL,"
    " length integer NOT NULL,"
    " caller_id bytea,"
    " digit smallint CHECK (digit BETWEEN 0 AND 9),"
    " line bytea,"
    " digest bigint NOT NULL,"
    " read_at timestamptz NOT NULL,"
    " UNIQUE (file, \"offset\"))",
    "CREATE TABLE IF NOT EXISTS quorvane_schema (version integer NOT NULL)",
};

bool ReadVersion(Database& database, int* version, bool* missing) {
  std::optional<SqlRows> rows = database.Run("SELECT max(version) FROM quorvane_schema");
  *missing = !rows && database.ErrorCode() == kNoSuchTable;
  if (!rows) return false;
  *version = rows->IsNull(0, 0) ? 0 : static_cast<int>(rows->Integer(0, 0));
  return true;
}

bool Fails(Database& database, std::string* problem) {
  *problem = database.Error();
  if (database.IsOpen()) database.Run("ROLLBACK");
  return false;
}

}  // namespace

bool PreparePoolTables(Database& database, std::string* problem) {
  int version = 0;
  bool missing = false;
  if (!ReadVersion(database, &version, &missing) && !missing) return Fails(database, problem);
  if (version == kPoolTablesVersion) return true;
  if (version > kPoolTablesVersion) {
    *problem = "the database holds the tables of a later Quorvane (version " +
               std::to_string(version) + ")";
    return false;
  }
  // Two shippers starting at once make them once.
  if (!database.Run("BEGIN")) return Fails(database, problem);
  SqlValue lock[] = {SqlValue::Text(std::to_string(kLinesLock))};
  if (!database.Run("SELECT pg_advisory_xact_lock($1::bigint)", lock)) {
    return Fails(database, problem);
  }
  for (const char* statement : kCreate) {
    if (!database.Run(statement)) return Fails(database, problem);
  }
  SqlValue values[] = {SqlValue::Text(std::to_string(kPoolTablesVersion))};
  if (!database.Run("INSERT INTO quorvane_schema (version) SELECT $1::integer WHERE NOT EXISTS "
                    "(SELECT 1 FROM quorvane_schema)",
                    values) ||
      !database.Run("COMMIT")) {
    return Fails(database, problem);
  }
  return true;
}

}  // namespace results
