// The parser on a table of modes shaped like Quorvane's: the nameless mode, a mode without
// options, one with options and any number of words, one that needs a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "shell/CommandLine.h"
#include "shell/Display.h"

namespace {

using Strings = std::vector<std::string>;
using Action = ParsedCommandLine::Action;

Invocation lastRun;
int Remember(const Invocation& invocation) {
  lastRun = invocation;
  return 7;
}

const Mode kModes[] = {
    {.name = "", .help = "The window.", .run = Remember},
    {.name = "--console", .help = "No windows.", .run = Remember},
    {.name = "--count",
     .arguments = "[POOL...]",
     .options = {{"--policy", "WHICH", "first or last"}, {"--quiet", "", "no headings"}},
     .help = "Counts the votes.\nOne line per key.",
     .run = Remember},
    {.name = "--serve", .arguments = "ADDR:PORT [POOL...]", .help = "A page.", .run = Remember},
};

ParsedCommandLine Parse(Strings words) {
  words.insert(words.begin(), "quorvane");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return ParseCommandLine(kModes, static_cast<int>(words.size()), argv.data());
}

TEST(CommandLine, ChoosesTheModeAndTakesItsOptionsAndArguments) {
  using Options = std::map<std::string, std::string, std::less<>>;
  struct Case {
    Strings words;
    const char* mode;
    Options options;
    Strings arguments;
  };
  const Case cases[] = {
      {{}, "", {}, {}},
      {{"--console"}, "--console", {}, {}},
      {{"--count"}, "--count", {}, {}},
      {{"--count", "a.txt", "b.txt"}, "--count", {}, {"a.txt", "b.txt"}},
      {{"--policy", "last", "--count", "a.txt"}, "--count", {{"--policy", "last"}}, {"a.txt"}},
      {{"--count", "--policy=first", "--quiet", "--policy=last"},
       "--count",
       {{"--policy", "last"}, {"--quiet", ""}},
       {}},
      {{"--count", "--policy", "--quiet"}, "--count", {{"--policy", "--quiet"}}, {}},
      {{"--count", "-", "--", "--help", "-x"}, "--count", {}, {"-", "--help", "-x"}},
      {{"--serve", "127.0.0.1:8080"}, "--serve", {}, {"127.0.0.1:8080"}},
      {{"--serve", "[::1]:80", "a", "b"}, "--serve", {}, {"[::1]:80", "a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ParsedCommandLine parsed = Parse(c.words);
    ASSERT_EQ(parsed.action, Action::kRun) << parsed.error;
    EXPECT_EQ(parsed.mode->name, c.mode);
    EXPECT_EQ(parsed.invocation.program, "quorvane");
    EXPECT_EQ(parsed.invocation.options, c.options);
    EXPECT_EQ(parsed.invocation.arguments, c.arguments);
  }
  EXPECT_EQ(Parse({"--count", "--policy", "last"}).invocation.Option("--policy"), "last");
  EXPECT_EQ(Parse({"--count"}).invocation.Option("--policy"), std::nullopt);
}

TEST(CommandLine, HelpAndVersionGoWithAnyMode) {
  const std::vector<std::pair<Strings, Action>> cases = {
      {{"--help"}, Action::kHelp},
      {{"-h"}, Action::kHelp},
      {{"--console", "--help"}, Action::kHelp},
      {{"--help", "--no-such-option"}, Action::kHelp},
      {{"--serve", "-h"}, Action::kHelp},
      {{"--version"}, Action::kVersion},
      {{"--count", "a.txt", "--version"}, Action::kVersion},
  };
  for (const auto& [words, action] : cases) {
    EXPECT_EQ(Parse(words).action, action) << ::testing::PrintToString(words);
  }
}

TEST(CommandLine, AMistakeIsOneLineThatNamesIt) {
  const std::vector<std::pair<Strings, std::string>> cases = {
      {{"--frobnicate"}, "unknown option \"--frobnicate\""},
      {{"-x"}, "unknown option \"-x\""},
      {{"--console", "--policy=last"}, "--policy goes with --count"},
      {{"--console=yes"}, "--console takes no value"},
      {{"--console", "--count"}, "--console and --count cannot be combined"},
      {{"poll.txt"}, "unexpected argument \"poll.txt\""},
      {{"--console", "poll.txt"}, "unexpected argument \"poll.txt\" for --console"},
      {{"--count", "--policy"}, "--policy needs a value (WHICH)"},
      {{"--count", "--policy", "--", "a.txt"}, "--policy needs a value (WHICH)"},
      {{"--count", "--quiet=1"}, "--quiet takes no value"},
      {{"--serve"}, "--serve needs ADDR:PORT"},
  };
  for (const auto& [words, error] : cases) {
    ParsedCommandLine parsed = Parse(words);
    EXPECT_EQ(parsed.action, Action::kError) << ::testing::PrintToString(words);
    EXPECT_EQ(parsed.error, error) << ::testing::PrintToString(words);
  }
}

TEST(CommandLine, TheUsageShowsEveryModeWithItsOptionsAndWords) {
  const std::string usage = UsageText(kModes);
  for (const char* line :
       {"\n  quorvane\n      The window.\n", "\n  quorvane --console\n      No windows.\n",
        "\n  quorvane --count [--policy WHICH] [--quiet] [POOL...]\n"
        "      Counts the votes.\n      One line per key.\n"
        "      --policy WHICH  first or last\n      --quiet         no headings\n",
        "\n  quorvane --serve ADDR:PORT [POOL...]\n      A page.\n", "\n  quorvane --help | -h\n",
        "\n  quorvane --version\n"}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line << "\nin:\n" << usage;
  }
}

std::string Contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

TEST(CommandLine, RunPrintsWhereAUserLooksAndExitsAsToolsDo) {
  struct Case {
    Strings words;
    int exitCode;
    std::string out, err;
  };
  const std::string usage = UsageText(kModes);
  const Case cases[] = {
      {{"--serve", "127.0.0.1:80"}, 7, "", ""},
      {{"--help"}, 0, usage, ""},
      {{"--version"}, 0, VersionText(), ""},
      {{"--bogus"}, 2, "", "quorvane: unknown option \"--bogus\"\n\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Strings words = c.words;
    words.insert(words.begin(), "quorvane");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    lastRun = {};
    EXPECT_EQ(RunCommandLine(kModes, static_cast<int>(words.size()), argv.data(), out, err),
              c.exitCode);
    EXPECT_EQ(Contents(out), c.out);
    EXPECT_EQ(Contents(err), c.err);
    EXPECT_EQ(lastRun.arguments, c.exitCode == 7 ? Strings{"127.0.0.1:80"} : Strings{});
    std::fclose(out);
    std::fclose(err);
  }
}

TEST(CommandLine, TheVersionNamesTheReleaseAndTheBuild) {
  const std::string version = VersionText();
  EXPECT_TRUE(version.starts_with("Quorvane 1.1\nbuild ")) << version;
  EXPECT_GT(version.size(), std::string("Quorvane 1.1\nbuild \n").size()) << version;
  EXPECT_TRUE(version.ends_with("\n"));
  EXPECT_EQ(std::count(version.begin(), version.end(), '\n'), 2) << version;
}

TEST(Display, AWindowIsTriedOnlyWhereQtCanFindADisplay) {
  using Variables = std::map<std::string, std::string>;
  const std::vector<std::pair<Variables, bool>> cases = {
      {{}, false},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
  };
  for (const auto& [variables, found] : cases) {
    auto environment = [&variables](const char* name) -> const char* {
      auto value = variables.find(name);
      return value == variables.end() ? nullptr : value->second.c_str();
    };
    const std::string missing = MissingDisplay(environment);
    EXPECT_EQ(missing.empty(), found) << ::testing::PrintToString(variables);
    if (!found) {
      EXPECT_NE(missing.find("--console"), std::string::npos) << missing;
    }
  }
}

}  // namespace
