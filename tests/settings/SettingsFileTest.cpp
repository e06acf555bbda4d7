#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "settings/SettingsFile.h"

namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("settings_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    folder_ = dir_.string() + "/";
    path_ = folder_ + "quorvane.INI";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Put(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string Get() {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
  std::string folder_, path_;
};

TEST(SettingsPath, IsTheExecutablesPathWithIniForItsExtension) {
  std::string exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_EQ(SettingsFilePath(), exe + ".INI");  // the test binary has no extension
  EXPECT_EQ(ExecutableFolder(), exe.substr(0, exe.rfind('/') + 1));
}

TEST_F(SettingsFileTest, FirstStartWritesTheSixDefaultsInTheirOrder) {
  WriteFirstStartDefaults(path_, folder_);
  EXPECT_EQ(Get(), "[main]\r\nwelcome=" + folder_ + "welcome.wav\r\nbye=" + folder_ +
                       "end.wav\r\ntimeout=5\r\npoolfile=" + folder_ +
                       "pool.txt\r\noptions=3\r\ndevice=0\r\n");
}

TEST_F(SettingsFileTest, FirstStartLeavesAnExistingFileAlone) {
  for (const char* content : {"", "[other]\nx=1\n", "[main]\ntimeout=7"}) {
    SCOPED_TRACE(content);
    Put(content);
    WriteFirstStartDefaults(path_, folder_);
    EXPECT_EQ(Get(), content);
  }
}

TEST_F(SettingsFileTest, DialogSaveWritesFiveKeysAndTheDeviceOnlyWhenChosen) {
  WriteFirstStartDefaults(path_, folder_);
  Put(Get() + "[extra]\r\nkeep=me\r\n");
  DialogSettings values = ReadDialogSettings(path_);
  EXPECT_EQ(values.timeout, "5");
  EXPECT_EQ(values.device, "0");
  std::string before = Get();
  WriteDialogSettings(path_, values, true);
  EXPECT_EQ(Get(), before);  // unchanged values, byte for byte

  values.welcome = "/x/w.wav";
  values.options = "";
  values.device = "4";
  WriteDialogSettings(path_, values, false);
  DialogSettings after = ReadDialogSettings(path_);
  EXPECT_EQ(after.welcome, "/x/w.wav");
  EXPECT_EQ(after.options, "");
  EXPECT_EQ(after.device, "0");
  EXPECT_NE(Get().find("[extra]\r\nkeep=me\r\n"), std::string::npos);
}

TEST(StrToInt32, TakesSignedDecimalsIn32BitsOnly) {
  const struct {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"5", 5},
      {"-7", -7},
      {"+3", 3},
      {"01", 1},
      {"0", 0},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"5x", std::nullopt},
      {" 5", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::int32_t value = 12345;
    bool ok = StrToInt32(c.text, &value);
    EXPECT_EQ(ok, c.value.has_value());
    if (c.value) {
      EXPECT_EQ(value, *c.value);
    }
  }
}

TEST_F(SettingsFileTest, MonitorLoadStopsAtTheFirstNumberThatDoesNotConvert) {
  const struct {
    const char* what;
    const char* timeout;  // nullptr: key missing
    const char* options;
    const char* device;
    bool ok;
    std::int32_t timeoutRead, optionsRead, deviceRead;
    bool poolfileRead;
  } cases[] = {
      {"defaults", "5", "3", "0", true, 5, 3, 0, true},
      {"signs and zeros", "-7", "+3", "01", true, -7, 3, 1, true},
      {"bad timeout", "abc", "3", "0", false, 0, 0, 0, false},
      {"empty options", "5", "", "0", false, 5, 0, 0, false},
      {"missing device", "5", "3", nullptr, false, 5, 3, 0, false},
      {"device out of range", "5", "3", "2147483648", false, 5, 3, 0, false},
      {"trailing garbage", "5x", "3", "0", false, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string content = "[main]\r\nwelcome=/w.wav\r\nbye=/b.wav\r\n";
    if (c.timeout) content += std::string("timeout=") + c.timeout + "\r\n";
    content += "poolfile=/p.txt\r\n";
    if (c.options) content += std::string("options=") + c.options + "\r\n";
    if (c.device) content += std::string("device=") + c.device + "\r\n";
    Put(content);
    MonitorSettings settings;
    EXPECT_EQ(LoadMonitorSettings(path_, &settings), c.ok);
    EXPECT_EQ(settings.welcome, "/w.wav");
    EXPECT_EQ(settings.bye, "/b.wav");
    EXPECT_EQ(settings.timeout, c.timeoutRead);
    EXPECT_EQ(settings.options, c.optionsRead);
    EXPECT_EQ(settings.device, c.deviceRead);
    EXPECT_EQ(settings.poolfile, c.poolfileRead ? "/p.txt" : "");
  }
}

TEST_F(SettingsFileTest, MonitorLoadOfAMissingFileFails) {
  MonitorSettings settings;
  EXPECT_FALSE(LoadMonitorSettings(path_, &settings));
}

}  // namespace
