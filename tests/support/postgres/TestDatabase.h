#pragma once
// A PostgreSQL server of the test's own: a cluster made by initdb in a temporary folder,
// run as an unprivileged user (the server refuses root), reached only through a Unix socket
// in that folder, ended by its PID and removed at the end, and ended with the test's thread
// if the test dies. Every wait is bounded.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testdb {

class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // False when the server could not be made; Problem() says why.
  bool Ready() const { return ready_; }
  const std::string& Problem() const { return problem_; }
  static bool Installed();

  // A libpq connection string for `user` (the superuser) and `database`.
  std::string Connection(const std::string& database = "postgres",
                         const std::string& user = "postgres") const;
  // A new, empty database; false when it cannot be made.
  bool Create(const std::string& database) const;
  const std::string& Folder() const { return folder_; }

  bool Stop();
  bool Start();
  // Every process of the server stopped (SIGSTOP) and let go on (SIGCONT): a server that
  // no longer answers, as one behind a network that went away.
  bool Freeze();
  bool Thaw();

  // The rows of `sql` in `database` as `user`, each field as text ("" for NULL); nothing on
  // an error (`error` says which, when given).
  std::vector<std::vector<std::string>> Query(const std::string& sql,
                                              const std::string& database = "postgres",
                                              const std::string& user = "postgres",
                                              std::string* error = nullptr) const;
  // The first field of the first row; "" when there is none.
  std::string Value(const std::string& sql, const std::string& database = "postgres") const;

 private:
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& log);
  bool Run(const std::vector<std::string>& argv);
  std::vector<pid_t> ServerProcesses() const;

  std::string folder_;
  std::string bin_;
  pid_t server_ = -1;
  pid_t guardian_ = -1;  // while frozen
  bool ready_ = false;
  std::string problem_;
};

}  // namespace testdb
