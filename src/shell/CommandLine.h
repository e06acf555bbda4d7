#pragma once
// Quorvane's command line: one table of modes, one parser and one usage text made from it.
// A new mode is one row of the table (its name, its own options, the words it takes) and
// the handler that row names.
#include <cstddef>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// An option that belongs to one mode: `--name VALUE`, `--name=VALUE`, or a flag without a
// value when `value` is empty.
struct ModeOption {
  std::string_view name;   // "--policy"
  std::string_view value;  // the placeholder in the usage text, "WHICH"; "" for a flag
  std::string_view help;
};

// What the handler of a mode is given. An option given twice has its last value.
struct Invocation {
  std::string program;  // argv[0]
  std::vector<std::string> arguments;
  std::map<std::string, std::string, std::less<>> options;  // flags have ""

  std::optional<std::string> Option(std::string_view name) const;
};

using ModeHandler = int (*)(const Invocation&);

struct Mode {
  std::string_view name;  // "--console"; "" for the mode without a name
  // The words after the options, as the usage shows them: "ADDR:PORT [POOL...]". A word in
  // brackets may be left out, and "..." takes any number; that is all the parser checks.
  std::string_view arguments = {};
  std::vector<ModeOption> options = {};
  std::string_view help = {};  // one or more lines
  ModeHandler run = nullptr;
};

struct ParsedCommandLine {
  enum class Action { kRun, kHelp, kVersion, kError };
  Action action = Action::kError;
  const Mode* mode = nullptr;  // for kRun
  Invocation invocation;       // for kRun
  std::string error;           // for kError: one line, without the program's name
};

// `--help`/`-h` and `--version` go with any mode; `--` ends the options.
ParsedCommandLine ParseCommandLine(std::span<const Mode> modes, int argc, char** argv);

std::string UsageText(std::span<const Mode> modes);
// "Quorvane 1.1" and, on a line of its own, the build.
std::string VersionText();

// Parses and runs the chosen mode; its exit code, or 0 after the usage or version on `out`,
// or 2 after a one-line error and the usage on `err`.
int RunCommandLine(std::span<const Mode> modes, int argc, char** argv, std::FILE* out = stdout,
                   std::FILE* err = stderr);
