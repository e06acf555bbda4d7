// The built quorvane run as a user runs it: what it prints where, and its exit code, from a
// copy in a folder of its own (its settings file is beside it).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr auto kWait = 30s;

class QuorvaneCommand : public ::testing::Test {
 protected:
  QuorvaneCommand() { std::filesystem::copy_file(QUORVANE_EXE, program); }

  // Runs it with no display variables but the ones in `environment` ("NAME=value").
  std::optional<int> Run(const Strings& arguments, const Strings& environment = {}) {
    Strings argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    child.emplace("quorvane", argv, folder.Path());
    return child->Wait(kWait);
  }
  std::string Out() const { return child->Output(); }
  std::string Err() const { return child->Errors(); }

  peers::TempFolder folder;
  const std::string program = folder.File("quorvane");
  std::optional<peers::ChildProcess> child;
};

TEST_F(QuorvaneCommand, HelpAndVersionGoToStandardOutputWithExitCode0) {
  for (const char* help : {"--help", "-h"}) {
    EXPECT_EQ(Run({help}), 0) << help;
    EXPECT_TRUE(Out().find("\n  quorvane --console\n") != std::string::npos) << Out();
    EXPECT_EQ(Err(), "");
  }
  EXPECT_EQ(Run({"--console", "--help"}), 0);
  EXPECT_TRUE(Out().find("Usage:") != std::string::npos) << Out();

  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_TRUE(std::regex_match(Out(), std::regex("Quorvane 1\\.1\nbuild [^\n]+\n"))) << Out();
  EXPECT_EQ(Err(), "");
  // Neither starts Quorvane: no first-start settings file.
  EXPECT_FALSE(std::filesystem::exists(program + ".INI"));
}

TEST_F(QuorvaneCommand, AMistakeGivesOneLineAndTheUsageOnStandardErrorWithExitCode2) {
  const std::vector<std::pair<Strings, std::string>> cases = {
      {{"--frobnicate"}, "quorvane: unknown option \"--frobnicate\"\n\n"},
      {{"--console", "pool.txt"}, "quorvane: unexpected argument \"pool.txt\" for --console\n\n"},
  };
  for (const auto& [arguments, first] : cases) {
    EXPECT_EQ(Run(arguments), 2) << first;
    EXPECT_TRUE(Err().starts_with(first)) << Err();
    EXPECT_TRUE(Err().find("Usage:") != std::string::npos) << Err();
    EXPECT_EQ(Out(), "");
  }
}

TEST_F(QuorvaneCommand, WithoutADisplayTheWindowPointsToTheConsoleWithExitCode1) {
  if (!QUORVANE_WINDOWS) {
    EXPECT_EQ(Run({}), 1);
    EXPECT_EQ(Err(), "quorvane: this build has no windows; start it with --console\n");
    return;
  }
  const std::vector<std::pair<Strings, std::string>> cases = {
      {{}, "quorvane: no display for the main window (DISPLAY is not set)"},
      {{"DISPLAY="}, "quorvane: no display for the main window (DISPLAY is not set)"},
      // Named, but nothing there; Qt gives up on it.
      {{"DISPLAY=:7391"}, "quorvane: the main window cannot open on the display (DISPLAY=:7391)"},
      {{"QT_QPA_PLATFORM=no-such-platform"},
       "quorvane: the main window cannot open on the display (QT_QPA_PLATFORM=no-such-platform)"},
  };
  for (const auto& [environment, said] : cases) {
    SCOPED_TRACE(said);
    EXPECT_EQ(Run({}, environment), 1);
    EXPECT_NE(Err().find(said + "; to answer calls without windows, start it with --console\n"),
              std::string::npos)
        << Err();
    EXPECT_EQ(Err().find("Reinstalling"), std::string::npos) << Err();
  }
}

TEST_F(QuorvaneCommand, WithADisplayTheWindowStaysUp) {
  if (!QUORVANE_WINDOWS) GTEST_SKIP() << "this build has no windows";
  child.emplace("quorvane", Strings{"env", "-u", "DISPLAY", "QT_QPA_PLATFORM=offscreen", program},
                folder.Path());
  // The main window's creation writes the first-start settings.
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!std::filesystem::exists(program + ".INI") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(std::filesystem::exists(program + ".INI")) << Err();
  EXPECT_TRUE(child->Running()) << Err();
  child->Stop();
}

TEST_F(QuorvaneCommand, TheResultsWindowWithoutADisplayPointsToTheTallyWithExitCode1) {
  folder.Write("pool.txt", "5550001,1\r\n");
  EXPECT_EQ(Run({"--results", "pool.txt"}), 1);
  EXPECT_NE(Err().find(QUORVANE_WINDOWS
                           ? "quorvane: no display for the results window (DISPLAY is not set); "
                             "for the results without windows, use --tally or --results-page\n"
                           : "quorvane: this build has no windows; for the results use --tally or "
                             "--results-page\n"),
            std::string::npos)
      << Err();
  if (!QUORVANE_WINDOWS) return;
  EXPECT_EQ(Run({"--results", "--policy", "most", "pool.txt"}), 2);
  EXPECT_NE(Err().find("--policy takes all, first or last, not \"most\""), std::string::npos)
      << Err();
}

TEST_F(QuorvaneCommand, WithADisplayTheResultsWindowStaysUpOnTheSettingsPool) {
  if (!QUORVANE_WINDOWS) GTEST_SKIP() << "this build has no windows";
  folder.Write("quorvane.INI",
               "[main]\r\npoolfile=" + folder.File("pool.txt") + "\r\noptions=3\r\n");
  folder.Write("pool.txt", "5550001,1\r\n");
  child.emplace("quorvane",
                Strings{"env", "-u", "DISPLAY", "QT_QPA_PLATFORM=offscreen", program, "--results"},
                folder.Path());
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(child->Running()) << Err();
  child->Stop();
  EXPECT_EQ(Err().find("quorvane:"), std::string::npos) << Err();
}

// Two pages on one address would share the port, each client getting either poll's figures.
TEST_F(QuorvaneCommand, ASecondResultsPageOnAnAddressInUseFailsWithExitCode1) {
  folder.Write("quorvane.INI",
               "[main]\r\npoolfile=" + folder.File("pool.txt") + "\r\noptions=3\r\n");
  folder.Write("pool.txt", "5550001,1\r\n");
  peers::ChildProcess first("first", Strings{program, "--results-page", "127.0.0.1:0"},
                            folder.Path());
  const std::regex printed("Results page on http://127\\.0\\.0\\.1:([0-9]+)/\n");
  std::smatch address;
  auto deadline = std::chrono::steady_clock::now() + kWait;
  std::string out;
  while (!std::regex_search(out = first.Output(), address, printed) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(address.empty()) << first.Errors();
  const std::string port = address[1];
  EXPECT_EQ(Run({"--results-page", "127.0.0.1:" + port}), 1);
  EXPECT_EQ(Err(), "quorvane: cannot listen on 127.0.0.1:" + port + ": address already in use\n");
  EXPECT_EQ(Out(), "");
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(first.Stop(), 0) << first.Errors();
}

TEST(BuiltFolder, HoldsTheSampleLinesFileBesideTheExecutable) {
  const auto sample = std::filesystem::path(QUORVANE_EXE).parent_path() / "lines.ini.sample";
  EXPECT_NE(peers::ReadFile(sample.string()).find("\n[poll]\ntype=sip\n"), std::string::npos)
      << sample;
}

}  // namespace
