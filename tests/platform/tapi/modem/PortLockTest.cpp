// The locks serial programs honour, in a lock folder of the test's own, on a pseudo-terminal.
#include "platform/tapi/modem/PortLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace modemline {
namespace {

class PortLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/port-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    char name[64];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    port_ = name;
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
    std::filesystem::remove_all(folder_);
  }
  std::string Read(const std::string& file) const {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A process that lives until the test ends.
  pid_t Other() {
    child_ = ::fork();
    if (child_ == 0) {
      ::pause();
      ::_exit(0);
    }
    return child_;
  }
  void WriteLock(const std::string& file, long pid) {
    std::ofstream(file) << std::string(10 - std::to_string(pid).size(), ' ') << pid << "\n";
  }

  std::string folder_;
  std::string port_;
  int master_ = -1, slave_ = -1;
  pid_t child_ = -1;
};

TEST_F(PortLockTest, TheLockFileNamesTheDeviceAndOurProcess) {
  PortLock lock(folder_);
  EXPECT_EQ(lock.FileFor("/dev/no-such-tty"), folder_ + "/LCK..no-such-tty");
  std::string link = folder_ + "/usb-modem";
  ASSERT_EQ(::symlink(port_.c_str(), link.c_str()), 0);
  std::string file = lock.FileFor(link);
  EXPECT_EQ(file, folder_ + "/LCK..pts_" + port_.substr(port_.rfind('/') + 1));

  std::string error;
  ASSERT_EQ(lock.TakeFile(link, &error), 0) << error;
  char expected[16];
  std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(::getpid()));
  EXPECT_EQ(Read(file), expected);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  lock.Release();
  EXPECT_FALSE(std::filesystem::exists(file));
  // Nothing of ours is left behind.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"usb-modem"});
}

TEST_F(PortLockTest, ALiveHoldersLockIsHonouredAndADeadOnesTakenOver) {
  PortLock lock(folder_);
  std::string file = lock.FileFor(port_);
  pid_t other = Other();
  WriteLock(file, other);
  std::string error;
  EXPECT_EQ(lock.TakeFile(port_, &error), EBUSY);
  EXPECT_NE(error.find("(pid " + std::to_string(other) + "), whose lock is " + file),
            std::string::npos)
      << error;
  EXPECT_NE(Read(file).find(std::to_string(other)), std::string::npos);

  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  child_ = -1;
  EXPECT_EQ(lock.TakeFile(port_, &error), 0) << error;
  EXPECT_NE(Read(file).find(std::to_string(::getpid())), std::string::npos);
  // A lock another program took over since is not ours to remove.
  WriteLock(file, 1);
  lock.Release();
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(PortLockTest, AFlockOnTheDeviceIsHonouredAndItsHolderNamed) {
  int theirs = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(theirs, 0);
  ASSERT_EQ(::flock(theirs, LOCK_EX | LOCK_NB), 0);
  int ours = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(ours, 0);
  PortLock lock(folder_);
  std::string error;
  EXPECT_EQ(lock.LockDevice(ours, &error), EBUSY);
  EXPECT_NE(error.find("(pid " + std::to_string(::getpid()) + "), which has locked it"),
            std::string::npos)
      << error;
  ::close(theirs);
  EXPECT_EQ(lock.LockDevice(ours, &error), 0);
  ::close(ours);
}

}  // namespace
}  // namespace modemline
