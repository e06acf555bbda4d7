#include "support/postgres/TestDatabase.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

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

// As the server's user, in the folder, its output appended to `log`. The process ends with
// the thread that started it (SIGINT: PostgreSQL's fast shutdown), so that a test that
// dies leaves no server behind.
pid_t TestDatabase::Spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  std::string home = "HOME=" + folder_;
  char* environment[] = {home.data(), nullptr};
  pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child != 0) return child;
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  bool dropped = out >= 0 && ::setgroups(0, nullptr) == 0 &&
                 ::setresgid(kServerGroup, kServerGroup, kServerGroup) == 0 &&
                 ::setresuid(kServerUser, kServerUser, kServerUser) == 0 &&
                 ::chdir(folder_.c_str()) == 0 && ::dup2(out, 1) == 1 && ::dup2(out, 2) == 2;
  // After the change of user, which clears it.
  ::prctl(PR_SET_PDEATHSIG, SIGINT);
  if (!dropped || ::getppid() != parent) ::_exit(127);
  ::execve(words[0], words.data(), environment);
  ::_exit(127);
}

bool TestDatabase::Run(const std::vector<std::string>& argv) {
  pid_t child = Spawn(argv, folder_ + "/commands.log");
  int status = 0;
  if (child < 0) return false;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool TestDatabase::Start() {
  if (server_ > 0) return true;
  // No TCP at all; fsync off, as nothing here must outlive a crash of the machine.
  server_ = Spawn({bin_ + "/postgres", "-D", folder_ + "/data", "-c", "listen_addresses=", "-k",
                   folder_, "-p", "5432", "-c", "fsync=off"},
                  folder_ + "/server.log");
  if (server_ < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (PQping(Connection().c_str()) == PQPING_OK) return true;
    int status = 0;
    if (::waitpid(server_, &status, WNOHANG) == server_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Stop();
  return false;
}

// A fast shutdown; a server that does not end within a minute is killed.
bool TestDatabase::Stop() {
  if (server_ <= 0) return true;
  ::kill(server_, SIGINT);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    ended = ::waitpid(server_, &status, WNOHANG) == server_;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    ::kill(server_, SIGKILL);
    ::waitpid(server_, &status, 0);
  }
  server_ = -1;
  return ended;
}

// The postmaster and its children.
std::vector<pid_t> TestDatabase::ServerProcesses() const {
  std::vector<pid_t> pids;
  pid_t postmaster = server_;
  if (postmaster <= 0) return pids;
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

// A child that lets the stopped server go on should the test die while it is stopped, so
// that the server's fast shutdown can end it.
bool TestDatabase::Freeze() {
  std::vector<pid_t> pids = ServerProcesses();
  if (pids.empty()) return false;
  sigset_t parentGone;
  sigemptyset(&parentGone);
  sigaddset(&parentGone, SIGUSR1);
  pid_t parent = ::getpid();
  guardian_ = ::fork();
  if (guardian_ == 0) {
    ::sigprocmask(SIG_BLOCK, &parentGone, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
    if (::getppid() == parent) {
      int signal = 0;
      ::sigwait(&parentGone, &signal);
    }
    for (pid_t pid : pids) ::kill(pid, SIGCONT);
    ::_exit(0);
  }
  for (pid_t pid : pids) ::kill(pid, SIGSTOP);
  return true;
}

bool TestDatabase::Thaw() {
  if (guardian_ > 0) {
    ::kill(guardian_, SIGKILL);
    ::waitpid(guardian_, nullptr, 0);
    guardian_ = -1;
  }
  std::vector<pid_t> pids = ServerProcesses();
  for (pid_t pid : pids) ::kill(pid, SIGCONT);
  return !pids.empty();
}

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
