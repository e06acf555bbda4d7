#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/tapi/LinesFile.h"
#include "support/FifoRescue.h"
#include "support/OtherUser.h"

namespace tapi {
namespace {

class LinesFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "lines-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Write(const std::string& text) {
    std::ofstream(folder_ + "lines.ini", std::ios::binary) << text;
    return folder_ + "lines.ini";
  }
  std::string folder_;
};

TEST_F(LinesFile, WithoutTheFileThereIsOneSipLine) {
  auto lines = ReadLinesFile(folder_ + "lines.ini");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  ASSERT_TRUE((*lines)[0]);
  EXPECT_EQ((*lines)[0]->keys, (std::map<std::string, std::string>{{"type", "sip"}}));
}

TEST_F(LinesFile, SectionsComeInFileOrderWithLowerCaseKeys) {
  auto lines = ReadLinesFile(
      Write("[Desk]\r\nType = SIP\r\nListen=127.0.0.1:5070\r\n; a note\r\n\r\n[Modem]\ntype=modem\n"
            "[Empty]\n"));
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0]->name, "Desk");
  EXPECT_EQ((*lines)[0]->keys,
            (std::map<std::string, std::string>{{"type", "SIP"}, {"listen", "127.0.0.1:5070"}}));
  EXPECT_EQ((*lines)[1]->name, "Modem");
  EXPECT_TRUE((*lines)[2]->keys.empty());
}

TEST_F(LinesFile, ARepeatedSectionKeepsItsNumberButMakesNoLine) {
  auto lines = ReadLinesFile(Write("[A]\ntype=sip\n[B]\ntype=sip\n[a]\ntype=modem\n[C]\n"));
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 4u);
  EXPECT_TRUE((*lines)[1]);
  EXPECT_FALSE((*lines)[2]);
  EXPECT_EQ((*lines)[3]->name, "C");
}

TEST_F(LinesFile, AnEmptyFileHasNoLinesAndAnUnreadableOneIsNoFile) {
  auto empty = ReadLinesFile(Write(""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  std::filesystem::create_directory(folder_ + "folder.ini");
  EXPECT_FALSE(ReadLinesFile(folder_ + "folder.ini"));
  if (::geteuid() != 0) {  // root reads whatever the mode says
    std::string path = Write("[A]\ntype=sip\n");
    ::chmod(path.c_str(), 0);
    EXPECT_FALSE(ReadLinesFile(path));
  }
}

TEST_F(LinesFile, ANamedPipeIsNoFileAndNothingWaitsOnIt) {
  const std::string path = folder_ + "lines.ini";
  FifoRescue pipe(path);
  ASSERT_TRUE(pipe.Made());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ReadLinesFile(path));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(pipe.Rescued());
  EXPECT_EQ(said,
            "telephony: " + path + " cannot be read: it is a named pipe, not a regular file\n");
}

TEST_F(LinesFile, AFileAnotherUserMayNotReadIsNoFile) {
  std::string path = Write("[A]\ntype=sip\n");
  ::chmod(folder_.c_str(), 0755);
  ::chmod(path.c_str(), 0600);
  std::optional<bool> refused = RunAsOtherUser([&] { return !ReadLinesFile(path); });
  if (!refused) GTEST_SKIP() << "needs root, to act as another user";
  EXPECT_TRUE(*refused);
}

}  // namespace
}  // namespace tapi
