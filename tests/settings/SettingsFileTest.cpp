#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "settings/SettingsFile.h"
#include "support/FifoRescue.h"
#include "support/OtherUser.h"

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

TEST(SettingsPath, ReadsTheExecutablesLinkWithoutTheKernelsMarkOfADeletedFile) {
  const struct {
    const char* link;
    bool linkIsTheExecutable;
    const char* path;
  } cases[] = {
      {"/opt/q/quorvane", true, "/opt/q/quorvane"},
      {"/opt/q/quorvane (deleted)", false, "/opt/q/quorvane"},
      {"/opt/q (deleted)/quorvane (deleted)", false, "/opt/q (deleted)/quorvane"},
      {"/opt/q/quorvane (deleted)", true, "/opt/q/quorvane (deleted)"},  // its very name
      {"/opt/q/quorvane (deleted) (deleted)", false, "/opt/q/quorvane (deleted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(ExecutablePathFromLink(c.link, c.linkIsTheExecutable), c.path);
  }
}

// A child that runs a copy of the probe, with pipes to its standard input and output.
class Probe {
 public:
  explicit Probe(const std::string& path) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~Probe() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(toChild_);
    ::close(fromChild_);
  }
  bool Tell() { return ::write(toChild_, "\n", 1) == 1; }
  // The next line, or nothing once 10 s have passed without it.
  std::optional<std::string> Line() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      size_t lf = buffered_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffered_.substr(0, lf);
        buffered_.erase(0, lf + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{fromChild_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[512];
      ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  std::string buffered_;
};

// A rebuild or re-install replaces the executable while the program runs; the settings file
// stays where it was.
TEST_F(SettingsFileTest, ThePathStaysTheExecutablesAfterTheExecutableIsReplacedOrRemoved) {
  const std::string exe = folder_ + "quorvane";
  for (bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    fs::copy_file(SETTINGS_PATH_PROBE, exe, fs::copy_options::overwrite_existing);
    Probe probe(exe);
    ASSERT_EQ(probe.Line(), "ready");
    if (replace) {
      fs::copy_file(SETTINGS_PATH_PROBE, exe + ".new");
      fs::rename(exe + ".new", exe);
    } else {
      fs::remove(exe);
    }
    ASSERT_TRUE(probe.Tell());
    EXPECT_EQ(probe.Line(), exe);
    EXPECT_EQ(probe.Line(), exe + ".INI");
  }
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

const char* const kValid =
    "[main]\r\nwelcome=/w.wav\r\nbye=/b.wav\r\ntimeout=5\r\npoolfile=/p.txt\r\noptions=3\r\n"
    "device=0\r\n";

// A file that cannot be read is no configuration, and says so beside "Invalid configuration".
TEST_F(SettingsFileTest, MonitorLoadOfAFileThatCannotBeReadFailsAndSaysWhy) {
  Put(kValid);
  ::chmod(path_.c_str(), 0600);
  testing::internal::CaptureStderr();
  std::optional<bool> loaded = RunAsOtherUser([this] {
    MonitorSettings settings;
    return LoadMonitorSettings(path_, &settings);
  });
  std::string said = testing::internal::GetCapturedStderr();
  if (!loaded) GTEST_SKIP() << "needs root, to act as another user";
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(said, "settings: " + path_ + " cannot be read: Permission denied\n");
}

TEST_F(SettingsFileTest, NoPassWaitsOnANamedPipe) {
  FifoRescue pipe(path_);
  ASSERT_TRUE(pipe.Made());
  testing::internal::CaptureStderr();
  MonitorSettings settings;
  EXPECT_FALSE(LoadMonitorSettings(path_, &settings));
  EXPECT_EQ(ReadDialogSettings(path_).timeout, "");
  WriteDialogSettings(path_, DialogSettings{}, true);
  WriteFirstStartDefaults(path_, folder_);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(pipe.Rescued());
  const std::string why = "it is a named pipe, not a regular file";
  EXPECT_EQ(said, "settings: " + path_ + " cannot be read: " + why + "\n" +      // monitor
                      "settings: " + path_ + " cannot be read: " + why + "\n" +  // dialog load
                      "settings: " + path_ +
                      ": the settings were not saved: it cannot be read: " + why + "\n");
}

// The operator learns that Save kept nothing, once, and the file is as it was.
TEST_F(SettingsFileTest, ASaveThatFailsSaysSoOnceAndChangesNothing) {
  Put(kValid);
  ::chmod(path_.c_str(), 0444);
  testing::internal::CaptureStderr();
  WriteDialogSettings(path_, DialogSettings{"/x.wav", "/y.wav", "7", "/q.txt", "2", "1"}, true);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "settings: " + path_ + ": the settings were not saved: it cannot be written: " +
                      "it is read-only\n");
  EXPECT_EQ(Get(), kValid);
}

}  // namespace
