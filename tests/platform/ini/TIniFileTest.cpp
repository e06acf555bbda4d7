#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ini/TIniFile.h"
#include "support/FifoRescue.h"
#include "support/OtherUser.h"

namespace {

namespace fs = std::filesystem;

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ini_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "quorvane.INI").string();
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  void Put(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string Get() { return Get(path_); }
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
  std::string path_;
};

struct WriteCase {
  const char* what;
  const char* before;  // nullptr: no file
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

TEST_F(IniFileTest, WritesChangeOnlyTheKeyTheyWrite) {
  const WriteCase cases[] = {
      {"creates a missing file", nullptr, "main", "timeout", "5", "[main]\r\ntimeout=5\r\n"},
      {"fills an empty file", "", "main", "timeout", "5", "[main]\r\ntimeout=5\r\n"},
      {"replaces a value in place", "[main]\r\na=1\r\ntimeout=9\r\nb=2\r\n", "main", "timeout", "5",
       "[main]\r\na=1\r\ntimeout=5\r\nb=2\r\n"},
      {"matches names without case, keeps their spelling", "[MAIN]\r\nTimeOut=9\r\n", "main",
       "timeout", "5", "[MAIN]\r\nTimeOut=5\r\n"},
      {"adds a missing key at the end of its section", "[main]\r\na=1\r\n\r\n[other]\r\nx=1\r\n",
       "main", "b", "2", "[main]\r\na=1\r\nb=2\r\n\r\n[other]\r\nx=1\r\n"},
      {"adds a missing section at the end", "[other]\r\nx=1\r\n", "main", "b", "2",
       "[other]\r\nx=1\r\n[main]\r\nb=2\r\n"},
      {"ends an unterminated last line first", "[main]\r\na=1", "main", "b", "2",
       "[main]\r\na=1\r\nb=2\r\n"},
      {"leaves other lines' LF endings and comments", "; note\n[main]\na=1\n", "main", "a", "3",
       "; note\n[main]\na=3\n"},
      {"does not take a commented key for the key", "[main]\r\n;device=1\r\n", "main", "device",
       "0", "[main]\r\n;device=1\r\ndevice=0\r\n"},
      {"does not look into other sections", "[other]\r\ndevice=1\r\n[main]\r\n", "main", "device",
       "0", "[other]\r\ndevice=1\r\n[main]\r\ndevice=0\r\n"},
      {"writes an empty value", "[main]\r\noptions=3\r\n", "main", "options", "",
       "[main]\r\noptions=\r\n"},
      {"keeps a byte-order mark and finds the section behind it",
       "\xEF\xBB\xBF[main]\r\ntimeout=9\r\n", "main", "timeout", "5",
       "\xEF\xBB\xBF[main]\r\ntimeout=5\r\n"},
      {"carries 8-bit bytes unchanged", "[main]\r\nbye=/w/caf\xe9.wav\r\n", "main", "welcome",
       "/w/\xe0\xff.wav", "[main]\r\nbye=/w/caf\xe9.wav\r\nwelcome=/w/\xe0\xff.wav\r\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path_);
    if (c.before) Put(c.before);
    TIniFile ini(path_);
    EXPECT_TRUE(ini.WriteString(c.section, c.key, c.value));
    EXPECT_EQ(Get(), c.after);
  }
}

struct ReadCase {
  const char* what;
  const char* content;
  const char* key;
  const char* expected;
};

TEST_F(IniFileTest, ReadsHandEditedLines) {
  const ReadCase cases[] = {
      {"plain", "[main]\r\nwelcome=C:\\a.wav\r\n", "welcome", "C:\\a.wav"},
      {"names in capitals", "[MAIN]\r\nWELCOME=x\r\n", "welcome", "x"},
      {"blanks around name and value", "[ main ]\n  welcome =  x y  \n", "welcome", "x y"},
      {"quotes around the value", "[main]\nwelcome=\" x \"\n", "welcome", " x "},
      {"single quotes too", "[main]\nwelcome='x'\n", "welcome", "x"},
      {"unpaired quote stays", "[main]\nwelcome=\"x\n", "welcome", "\"x"},
      {"empty value is empty, not the default", "[main]\nwelcome=\n", "welcome", ""},
      {"comment is not a key", "[main]\n;welcome=x\n", "welcome", "(default)"},
      {"the first of two lines wins", "[main]\nwelcome=a\nwelcome=b\n", "welcome", "a"},
      {"missing key", "[main]\nbye=a\n", "welcome", "(default)"},
      {"key in another section", "[x]\nwelcome=a\n", "welcome", "(default)"},
      {"value with '='", "[main]\nwelcome=a=b\n", "welcome", "a=b"},
      {"behind a byte-order mark", "\xEF\xBB\xBF[main]\r\nwelcome=x\r\n", "welcome", "x"},
      {"8-bit bytes as they are", "[main]\r\nwelcome=/w/caf\xe9.wav\r\n", "welcome",
       "/w/caf\xe9.wav"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Put(c.content);
    EXPECT_EQ(TIniFile(path_).ReadString("main", c.key, "(default)"), c.expected);
  }
}

TEST_F(IniFileTest, MissingFileReadsDefaultsAndCreatingTheObjectCreatesNothing) {
  TIniFile ini(path_);
  EXPECT_EQ(ini.ReadString("main", "welcome", ""), "");
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(IniFileTest, ListsSectionsAndKeysInFileOrder) {
  Put("[one]\ntype=sip\n; c\nname=A\n\n[Two]\ntype=script\n");
  TIniFile ini(path_);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"one", "Two"}));
  EXPECT_EQ(ini.ReadSection("ONE"), (std::vector<std::string>{"type", "name"}));
  EXPECT_TRUE(ini.ReadSection("three").empty());
}

TEST_F(IniFileTest, AFolderWithoutRoomForANewFileGetsTheWriteInPlace) {
  Put("[main]\r\na=1\r\n");
  auto check = [this] {
    return TIniFile(path_).WriteString("main", "a", "2") &&
           !TIniFile((dir_ / "new.INI").string()).WriteString("main", "a", "2");
  };
  if (::geteuid() == 0) {  // root writes anywhere: the file's owner writes
    ASSERT_EQ(::chown(path_.c_str(), kOtherUser, kOtherGroup), 0);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    std::optional<bool> written = RunAsOtherUser(check);
    if (!written) GTEST_SKIP() << "cannot act as another user";
    EXPECT_TRUE(*written);
  } else {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(check());
  }
  EXPECT_EQ(Get(), "[main]\r\na=2\r\n");
}

TEST_F(IniFileTest, AWriteLeavesNoTemporaryFileAndKeepsTheFileMode) {
  Put("[main]\r\na=1\r\n");
  ::chmod(path_.c_str(), 0600);
  ASSERT_TRUE(TIniFile(path_).WriteString("main", "a", "2"));
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

struct stat StatusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

size_t FilesIn(const fs::path& folder) {
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
  return files;
}

constexpr const char* kKeys = "[main]\r\na=1\r\n[other]\r\nb=2\r\n";

// The operator's file saved by another user: never read as empty and replaced by one key.
TEST_F(IniFileTest, AFileThatCannotBeReadIsNeitherReadNorReplaced) {
  Put(kKeys);
  fs::permissions(dir_, fs::perms::all);  // the folder would take the new file
  auto check = [this] {
    TIniFile ini(path_);
    std::string why;
    return !ini.Readable(&why) && why == "Permission denied" &&
           ini.ReadString("main", "a", "(default)") == "(default)" &&
           !ini.WriteString("main", "c", "3") &&
           ini.WriteFailure() == "it cannot be read: Permission denied";
  };
  std::optional<bool> asOther;
  if (::geteuid() == 0) {
    ::chmod(path_.c_str(), 0600);
    asOther = RunAsOtherUser(check);
    if (!asOther) GTEST_SKIP() << "cannot act as another user";
    EXPECT_TRUE(*asOther);
  } else {
    ::chmod(path_.c_str(), 0);
    EXPECT_TRUE(check());
    ::chmod(path_.c_str(), 0600);
  }
  EXPECT_EQ(Get(), kKeys);
  EXPECT_EQ(FilesIn(dir_), 1u);
}

TEST_F(IniFileTest, WhatIsNoRegularFileIsNotReadAndNotWrittenAndNothingWaitsOnIt) {
  FifoRescue pipe(path_);
  ASSERT_TRUE(pipe.Made());
  TIniFile ini(path_);
  std::string why;
  EXPECT_FALSE(ini.Readable(&why));
  EXPECT_EQ(why, "it is a named pipe, not a regular file");
  EXPECT_EQ(ini.ReadString("main", "a", "(default)"), "(default)");
  EXPECT_FALSE(ini.WriteString("main", "a", "1"));
  EXPECT_FALSE(pipe.Rescued());
  EXPECT_TRUE(S_ISFIFO(StatusOf(path_).st_mode));

  const std::string folder = (dir_ / "folder.INI").string();
  fs::create_directory(folder);
  EXPECT_FALSE(TIniFile(folder).Readable(&why));
  EXPECT_EQ(why, "it is a folder, not a regular file");
  EXPECT_FALSE(TIniFile(folder).WriteString("main", "a", "1"));
  EXPECT_TRUE(fs::is_directory(folder));
}

// Read-only for root as well: the one who made it so meant it.
// A settings file mounted into a container (docker -v) is a mount point: no new file can be
// renamed over it, but it can be written.
TEST_F(IniFileTest, AFileMountedOverItsNameIsWrittenInPlace) {
  Put("");
  const std::string mounted = (dir_ / "mounted.INI").string();
  std::ofstream(mounted, std::ios::binary) << kKeys;
  if (::mount(mounted.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount a file here";
  }
  TIniFile ini(path_);
  bool written = ini.WriteString("main", "a", "2");
  std::string now = Get();
  ::umount(path_.c_str());
  EXPECT_TRUE(written) << ini.WriteFailure();
  EXPECT_EQ(now, "[main]\r\na=2\r\n[other]\r\nb=2\r\n");
  EXPECT_EQ(Get(mounted), now);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(IniFileTest, AReadOnlyFileIsNotWritten) {
  Put(kKeys);
  ::chmod(path_.c_str(), 0444);
  TIniFile ini(path_);
  EXPECT_FALSE(ini.WriteString("main", "a", "2"));
  EXPECT_EQ(ini.WriteFailure(), "it cannot be written: it is read-only");
  EXPECT_EQ(Get(), kKeys);
  EXPECT_EQ(StatusOf(path_).st_mode & 07777, 0444u);
}

TEST_F(IniFileTest, AFileTheWriterMayNotWriteIsNotReplacedThoughTheFolderTakesNewFiles) {
  Put(kKeys);
  ::chmod(path_.c_str(), 0644);
  fs::permissions(dir_, fs::perms::all);
  std::optional<bool> refused = RunAsOtherUser([this] {
    TIniFile ini(path_);
    return !ini.WriteString("main", "a", "2") &&
           ini.WriteFailure() == "it cannot be written: Permission denied";
  });
  if (!refused) GTEST_SKIP() << "needs root, to act as another user";
  EXPECT_TRUE(*refused);
  EXPECT_EQ(Get(), kKeys);
  EXPECT_EQ(StatusOf(path_).st_uid, ::geteuid());
}

TEST_F(IniFileTest, ALinkIsFollowedAndTheFileItNamesReplacedBesideItself) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  const std::string target = (elsewhere / "real.INI").string();
  std::ofstream(target, std::ios::binary) << kKeys;
  fs::create_symlink("elsewhere/real.INI", path_);  // relative, as ln -s makes it
  fs::create_symlink(path_, (dir_ / "link-to-link.INI").string());
  ASSERT_TRUE(TIniFile((dir_ / "link-to-link.INI").string()).WriteString("main", "a", "2"));
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(Get(target), "[main]\r\na=2\r\n[other]\r\nb=2\r\n");
  EXPECT_EQ(FilesIn(elsewhere), 1u);
  EXPECT_EQ(FilesIn(dir_), 3u);  // both links and the folder

  fs::remove(target);  // a dangling link makes the file it names
  ASSERT_TRUE(TIniFile(path_).WriteString("main", "a", "3"));
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(Get(target), "[main]\r\na=3\r\n");
}

TEST_F(IniFileTest, AWriteByRootKeepsTheFilesOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the file to another user";
  Put(kKeys);
  ASSERT_EQ(::chown(path_.c_str(), kOtherUser, kOtherGroup), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  ASSERT_TRUE(TIniFile(path_).WriteString("main", "a", "2"));
  struct stat status = StatusOf(path_);
  EXPECT_EQ(status.st_uid, kOtherUser);
  EXPECT_EQ(status.st_gid, kOtherGroup);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(Get(), "[main]\r\na=2\r\n[other]\r\nb=2\r\n");
}

// The new file could only be the writer's own; the old one stays root's, written in place.
TEST_F(IniFileTest, AWriterWhoCannotGiveTheNewFileTheOldOwnerWritesInPlace) {
  Put(kKeys);
  ::chmod(path_.c_str(), 0666);
  fs::permissions(dir_, fs::perms::all);
  std::optional<bool> written =
      RunAsOtherUser([this] { return TIniFile(path_).WriteString("main", "a", "2"); });
  if (!written) GTEST_SKIP() << "needs root, to act as another user";
  EXPECT_TRUE(*written);
  EXPECT_EQ(Get(), "[main]\r\na=2\r\n[other]\r\nb=2\r\n");
  struct stat status = StatusOf(path_);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(status.st_mode & 07777, 0666u);
  EXPECT_EQ(FilesIn(dir_), 1u);
}

}  // namespace
