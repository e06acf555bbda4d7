// The build's description as a build makes it: a project of the test's own with the same
// rule, in a git repository of its own, built with Ninja step by step. The rule runs only
// when the tree's git state has changed, so an unchanged tree builds nothing at all.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace {

using namespace std::chrono_literals;

class BuildInfoRule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Src());
    folder.Write("src/CMakeLists.txt",
                 "cmake_minimum_required(VERSION 3.25)\n"
                 "project(BuildInfoProbe NONE)\n"
                 "include(" QUORVANE_SOURCE_DIR
                 "/cmake/BuildInfo.cmake)\n"
                 "quorvane_build_info(${CMAKE_BINARY_DIR}/BuildInfo.cpp 1.1)\n"
                 "add_custom_target(info ALL DEPENDS ${CMAKE_BINARY_DIR}/BuildInfo.cpp)\n");
    folder.Write("src/poll.txt", "first\n");
    Git({"init", "-q", "-b", "main"});
    Git({"add", "CMakeLists.txt", "poll.txt"});
    Commit("first");
    ASSERT_EQ(Run({CMAKE_COMMAND, "-S", Src(), "-B", folder.File("build"), "-G", "Ninja",
                   "-DCMAKE_MAKE_PROGRAM=" CMAKE_MAKE_PROGRAM}),
              0)
        << said;
  }

  std::string Src() const { return folder.File("src"); }
  // Runs a program in the test's folder; `said` holds what it wrote.
  int Run(const std::vector<std::string>& argv) {
    peers::ChildProcess child("step", argv, folder.Path(),
                              {"GIT_CONFIG_GLOBAL=/dev/null", "GIT_CONFIG_NOSYSTEM=1"});
    std::optional<int> status = child.Wait(60s);
    said = child.Output() + child.Errors();
    return status.value_or(-1);
  }
  void Git(std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", Src()});
    ASSERT_EQ(Run(args), 0) << said;
  }
  void Commit(const std::string& message) {
    Git({"-c", "user.name=Quorvane", "-c", "user.email=build@example.org", "commit", "-q", "-a",
         "-m", message});
  }
  std::string Head() {
    Run({"git", "-C", Src(), "rev-parse", "--short", "HEAD"});
    return said.substr(0, said.find('\n'));
  }
  // Builds; the description the build holds afterwards, and whether it had anything to do.
  std::string Build(bool* worked) {
    EXPECT_EQ(Run({CMAKE_COMMAND, "--build", folder.File("build")}), 0) << said;
    *worked = said.find("no work to do") == std::string::npos;
    return peers::ReadFile(folder.File("build/BuildInfo.cpp"));
  }

  peers::TempFolder folder;
  std::string said;
};

TEST_F(BuildInfoRule, WritesTheDescriptionOnlyWhenTheTreesStateChanged) {
  bool worked = false;
  std::string info = Build(&worked);
  EXPECT_NE(info.find("kQuorvaneBuild[] = \"" + Head() + ", "), std::string::npos) << info;
  EXPECT_NE(info.find("kQuorvaneVersion[] = \"1.1\""), std::string::npos) << info;
  Build(&worked);
  EXPECT_FALSE(worked) << said;

  // A file that git does not track is no change of the tree.
  folder.Write("src/notes.txt", "untracked\n");
  Build(&worked);
  EXPECT_FALSE(worked) << said;

  struct Step {
    const char* name;
    std::function<void()> change;
    std::function<std::string()> described;  // how the build then describes the tree
  };
  const std::vector<Step> steps = {
      {"a tracked file edited", [&] { folder.Write("src/poll.txt", "second\n"); },
       [&] { return Head() + "-dirty"; }},
      {"the edit committed", [&] { Commit("second"); }, [&] { return Head(); }},
      {"a tag",
       [&] {
         Git({"tag", "v1.1"});
       },
       [] { return std::string("v1.1"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const std::string expected = step.described();
    info = Build(&worked);
    EXPECT_TRUE(worked) << said;
    EXPECT_NE(info.find("kQuorvaneBuild[] = \"" + expected + ", "), std::string::npos) << info;
    Build(&worked);
    EXPECT_FALSE(worked) << said;
  }
}

}  // namespace
