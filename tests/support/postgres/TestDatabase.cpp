#include "support/postgres/TestDatabase.h"

#include <grp.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace testdb {

namespace {

namespace fs = std::filesystem;

constexpr uid_t kServerUser = 65534;  // nobody
constexpr gid_t kServerGroup = 65534;

// The newest server Debian installed: /usr/lib/postgresql/<version>/bin.
std::string ServerPrograms() {
  std::string best;
  int bestVersion = -1;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
    int version = std::atoi(entry.path().filename().c_str());
    if (version > bestVersion && fs::exists(entry.path() / "bin/pg_ctl")) {
      bestVersion = version;
      best = (entry.path() / "bin").string();
    }
  }
  return best;
}

}  // namespace

bool TestDatabase::Installed() { return !ServerPrograms().empty(); }

TestDatabase::TestDatabase() : bin_(ServerPrograms()) {
  if (bin_.empty()) {
    problem_ = "no PostgreSQL server under /usr/lib/postgresql";
    return;
  }
  char pattern[] = "/tmp/quorvane-pg-XXXXXX";
  if (!::mkdtemp(pattern)) {
    problem_ = "no temporary folder";
    return;
  }
  folder_ = pattern;
  // Others may pass through to the socket (a farm's programs run as a user of their own);
  // the cluster's own folder inside is the server's alone.
  if (::chown(folder_.c_str(), kServerUser, kServerGroup) != 0 ||
      ::chmod(folder_.c_str(), 0711) != 0) {
    problem_ = "cannot give the folder to the server's user";
    return;
  }
  if (!Run({bin_ + "/initdb", "--auth=trust", "--username=postgres", "--no-sync", "--encoding=UTF8",
            "--locale=C", "-D", folder_ + "/data"})) {
    problem_ = "initdb failed: see " + folder_ + "/commands.log";
    return;
  }
  ready_ = Start();
  if (!ready_) problem_ = "the server did not start: see " + folder_ + "/server.log";
}

TestDatabase::~TestDatabase() {
  if (folder_.empty()) return;
  Thaw();
  Stop();
  std::error_code error;
  fs::remove_all(folder_, error);
}

std::string TestDatabase::Connection(const std::string& database, const std::string& user) const {
  return "host=" + folder_ + " port=5432 user=" + user + " dbname=" + database;
}

bool TestDatabase::Create(const std::string& database) const {
  std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(Connection().c_str()),
                                                          &PQfinish);
  if (PQstatus(connection.get()) != CONNECTION_OK) return false;
  std::string sql = "CREATE DATABASE \"" + database + "\"";
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()),
                                                       &PQclear);
  return PQresultStatus(result.get()) == PGRES_COMMAND_OK;
}

// As the server's user, in the folder, with its output in commands.log; true on exit 0.
bool TestDatabase::Run(const std::vector<std::string>& argv) {
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    std::string log = folder_ + "/commands.log";
    bool dropped = ::setgroups(0, nullptr) == 0 &&
                   ::setresgid(kServerGroup, kServerGroup, kServerGroup) == 0 &&
                   ::setresuid(kServerUser, kServerUser, kServerUser) == 0 &&
                   ::chdir(folder_.c_str()) == 0;
    if (!dropped || !std::freopen(log.c_str(), "a", stdout) ||
        !std::freopen(log.c_str(), "a", stderr)) {
      ::_exit(127);
    }
    ::setenv("HOME", folder_.c_str(), 1);
    ::unsetenv("PGDATA");
    std::vector<char*> words;
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    ::execv(words[0], words.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool TestDatabase::Start() {
  // No TCP at all; fsync off, as nothing here must outlive a crash of the machine.
  return Run({bin_ + "/pg_ctl", "start", "-w", "-t", "60", "-D", folder_ + "/data", "-l",
              folder_ + "/server.log", "-o",
              "-c listen_addresses= -k " + folder_ + " -p 5432 -c fsync=off"});
}

bool TestDatabase::Stop() {
  if (!fs::exists(folder_ + "/data/postmaster.pid")) return true;
  return Run({bin_ + "/pg_ctl", "stop", "-w", "-t", "60", "-m", "fast", "-D", folder_ + "/data"});
}

// The postmaster (its PID is the first line of postmaster.pid) and its children.
std::vector<pid_t> TestDatabase::ServerProcesses() const {
  std::vector<pid_t> pids;
  std::ifstream pidFile(folder_ + "/data/postmaster.pid");
  pid_t postmaster = 0;
  if (!(pidFile >> postmaster) || postmaster <= 0) return pids;
  pids.push_back(postmaster);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == postmaster) {
      pids.push_back(static_cast<pid_t>(std::atoi(entry.path().filename().c_str())));
    }
  }
  return pids;
}

bool TestDatabase::Signal(int signal) {
  std::vector<pid_t> pids = ServerProcesses();
  for (pid_t pid : pids) ::kill(pid, signal);
  return !pids.empty();
}

bool TestDatabase::Freeze() { return Signal(SIGSTOP); }
bool TestDatabase::Thaw() { return Signal(SIGCONT); }

std::vector<std::vector<std::string>> TestDatabase::Query(const std::string& sql,
                                                          const std::string& database,
                                                          const std::string& user,
                                                          std::string* error) const {
  std::vector<std::vector<std::string>> rows;
  std::unique_ptr<PGconn, decltype(&PQfinish)> connection(
      PQconnectdb(Connection(database, user).c_str()), &PQfinish);
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    if (error) *error = PQerrorMessage(connection.get());
    return rows;
  }
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()),
                                                       &PQclear);
  ExecStatusType status = PQresultStatus(result.get());
  if (error) {
    *error = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK
                 ? ""
                 : PQresultErrorMessage(result.get());
  }
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    rows.emplace_back();
    for (int column = 0; column < PQnfields(result.get()); ++column) {
      rows.back().emplace_back(PQgetvalue(result.get(), row, column));
    }
  }
  return rows;
}

std::string TestDatabase::Value(const std::string& sql, const std::string& database) const {
  auto rows = Query(sql, database);
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

}  // namespace testdb
