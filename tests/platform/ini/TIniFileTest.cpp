#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ini/TIniFile.h"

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
  std::string Get() {
    std::ifstream in(path_, std::ios::binary);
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
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  Put("[main]\r\na=1\r\n");
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_TRUE(TIniFile(path_).WriteString("main", "a", "2"));
  EXPECT_EQ(Get(), "[main]\r\na=2\r\n");
  EXPECT_FALSE(TIniFile((dir_ / "new.INI").string()).WriteString("main", "a", "2"));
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

}  // namespace
