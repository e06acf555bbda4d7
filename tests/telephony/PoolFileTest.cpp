// The pool file as a farm writes it: many line processes appending votes to one file at the
// same moment. Each entry must land whole, once, on a line of its own.
#include "telephony/PoolFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

constexpr int kWriters = 12;
constexpr int kVotesEach = 150;

// Caller IDs long enough that a write split in two would show.
std::string CallerOf(int writer, int vote) {
  return "w" + std::to_string(writer) + "v" + std::to_string(vote) + "x" +
         std::string(120, static_cast<char>('a' + writer));
}

TEST(PoolFileTest, VotesOfManyProcessesAtOnceNeverInterleave) {
  std::string folder = std::filesystem::temp_directory_path() / "quorvane-pool-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  std::string pool = folder + "/pool.txt";
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char go;
      if (::read(start[0], &go, 1) != 0) ::_exit(3);  // all start when the pipe closes
      for (int v = 0; v < kVotesEach; ++v) {
        std::string why;
        if (!AppendPoolEntry(pool, CallerOf(w, v) + "," + std::to_string(v % 4) + "\r\n", &why))
          ::_exit(2);
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  std::ifstream in(pool, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  std::map<int, int> nextVote;
  const std::regex entry("w(\\d+)v(\\d+)x([a-z]+),(\\d)\r");
  std::istringstream lines(content);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, entry)) << "torn entry: " << line;
    int w = std::stoi(m[1]), v = std::stoi(m[2]);
    EXPECT_EQ(line, CallerOf(w, v) + "," + std::to_string(v % 4) + "\r");
    EXPECT_EQ(nextVote[w], v) << "writer " << w << "'s votes out of order or twice";
    nextVote[w] = v + 1;
  }
  EXPECT_EQ(count, kWriters * kVotesEach);
  EXPECT_EQ(content.back(), '\n');
  std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

// Callers' numbers are personal data: whatever mode the file had, after a vote nobody but its
// owner and group may read it, and a tighter mode is kept as it was.
TEST(PoolFileTest, APoolFileIsReadableByItsOwnerAndGroupOnly) {
  struct Case {
    const char* what;
    int before;  // -1: no file yet
    mode_t after;
  };
  const Case cases[] = {{"a new file", -1, 0640},
                        {"one anyone may read and write", 0666, 0640},
                        {"one with execute bits", 0775, 0640},
                        {"one of its owner alone", 0600, 0600},
                        {"one its owner may only read", 0400, 0400}};
  std::string folder = std::filesystem::temp_directory_path() / "quorvane-pool-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const mode_t umask = ::umask(0);
  for (const Case& c : cases) {
    std::string pool = folder + "/pool.txt";
    std::filesystem::remove(pool);
    if (c.before >= 0) {
      std::ofstream(pool) << "100,1\r\n";
      ASSERT_EQ(::chmod(pool.c_str(), static_cast<mode_t>(c.before)), 0);
    }
    std::string why;
    const bool writable = c.before < 0 || (c.before & 0200) != 0 || ::geteuid() == 0;
    EXPECT_EQ(AppendPoolEntry(pool, "200,2\r\n", &why), writable) << c.what << ": " << why;
    struct stat status {};
    ASSERT_EQ(::stat(pool.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.after) << c.what;
  }
  ::umask(umask);
  std::filesystem::remove_all(folder);
}

}  // namespace
