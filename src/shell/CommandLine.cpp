#include "shell/CommandLine.h"

#include <algorithm>
#include <limits>

#include "shell/BuildInfo.h"

namespace {

constexpr std::string_view kHelpOptions[] = {"--help", "-h"};
constexpr std::string_view kVersionOption = "--version";
constexpr std::size_t kAnyNumber = std::numeric_limits<std::size_t>::max();

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    std::size_t end = std::min(text.find(' ', start), text.size());
    words.push_back(text.substr(start, end - start));
    text.remove_prefix(end);
  }
  return words;
}

// The words a mode must have (in order) and how many it may have, from its usage syntax.
struct ArgumentLimits {
  std::vector<std::string_view> required;
  std::size_t most = 0;
};

ArgumentLimits LimitsOf(std::string_view syntax) {
  ArgumentLimits limits;
  for (std::string_view word : Words(syntax)) {
    if (!word.starts_with('[')) limits.required.push_back(word);
    if (limits.most != kAnyNumber) {
      limits.most = word.find("...") != std::string_view::npos ? kAnyNumber : limits.most + 1;
    }
  }
  return limits;
}

bool IsHelp(std::string_view word) {
  return std::find(std::begin(kHelpOptions), std::end(kHelpOptions), word) !=
         std::end(kHelpOptions);
}

// "-" alone names standard input or output, an argument like any other.
bool IsOption(std::string_view word) { return word.size() > 1 && word.starts_with('-'); }

const Mode* FindMode(std::span<const Mode> modes, std::string_view name) {
  for (const Mode& mode : modes) {
    if (mode.name == name) return &mode;
  }
  return nullptr;
}

const ModeOption* FindOption(const Mode& mode, std::string_view name) {
  for (const ModeOption& option : mode.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

std::string Quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

std::string Described(const Mode& mode) {
  return mode.name.empty() ? "quorvane without a mode" : std::string(mode.name);
}

ParsedCommandLine Failure(std::string error) {
  ParsedCommandLine parsed;
  parsed.error = std::move(error);
  return parsed;
}

}  // namespace

std::optional<std::string> Invocation::Option(std::string_view name) const {
  auto found = options.find(name);
  if (found == options.end()) return std::nullopt;
  return found->second;
}

ParsedCommandLine ParseCommandLine(std::span<const Mode> modes, int argc, char** argv) {
  std::vector<std::string_view> words(argv + std::min(argc, 1), argv + argc);
  auto optionsEnd = std::find(words.begin(), words.end(), std::string_view("--"));

  // The mode first, wherever it stands, so that its options may come before it.
  const Mode* mode = nullptr;
  for (auto word = words.begin(); word != optionsEnd; ++word) {
    std::string_view name = word->substr(0, word->find('='));
    const Mode* named = name.empty() ? nullptr : FindMode(modes, name);
    if (!named) continue;
    if (name != *word) return Failure(std::string(name) + " takes no value");
    if (mode && mode != named) {
      return Failure(std::string(mode->name) + " and " + std::string(named->name) +
                     " cannot be combined");
    }
    mode = named;
  }
  if (!mode) mode = FindMode(modes, "");
  if (!mode) return Failure("a mode is needed");

  ParsedCommandLine parsed;
  parsed.invocation.program = argc > 0 ? argv[0] : "quorvane";
  for (auto word = words.begin(); word != words.end(); ++word) {
    if (word == optionsEnd) {
      parsed.invocation.arguments.insert(parsed.invocation.arguments.end(), word + 1, words.end());
      break;
    }
    if (IsHelp(*word)) {
      parsed.action = ParsedCommandLine::Action::kHelp;
      return parsed;
    }
    if (*word == kVersionOption) {
      parsed.action = ParsedCommandLine::Action::kVersion;
      return parsed;
    }
    if (!IsOption(*word)) {
      parsed.invocation.arguments.emplace_back(*word);
      continue;
    }
    std::size_t equals = word->find('=');
    std::string_view name = word->substr(0, equals);
    if (name == mode->name) continue;
    const ModeOption* option = FindOption(*mode, name);
    if (!option) {
      for (const Mode& other : modes) {
        if (FindOption(other, name)) {
          return Failure(std::string(name) + " goes with " + Described(other));
        }
      }
      return Failure("unknown option " + Quoted(*word));
    }
    std::string value;
    if (option->value.empty()) {
      if (equals != std::string_view::npos) return Failure(std::string(name) + " takes no value");
    } else if (equals != std::string_view::npos) {
      value = word->substr(equals + 1);
    } else if (word + 1 != words.end() && word + 1 != optionsEnd) {
      value = *++word;
    } else {
      return Failure(std::string(name) + " needs a value (" + std::string(option->value) + ")");
    }
    parsed.invocation.options[std::string(name)] = value;
  }

  const ArgumentLimits limits = LimitsOf(mode->arguments);
  const std::vector<std::string>& arguments = parsed.invocation.arguments;
  if (arguments.size() < limits.required.size()) {
    return Failure(Described(*mode) + " needs " + std::string(limits.required[arguments.size()]));
  }
  if (arguments.size() > limits.most) {
    std::string error = "unexpected argument " + Quoted(arguments[limits.most]);
    return Failure(mode->name.empty() ? error : error + " for " + std::string(mode->name));
  }
  parsed.action = ParsedCommandLine::Action::kRun;
  parsed.mode = mode;
  return parsed;
}

std::string UsageText(std::span<const Mode> modes) {
  constexpr std::string_view kIndent = "      ";
  auto indented = [&](std::string_view lines) {
    std::string text;
    for (std::string_view rest = lines; !rest.empty();) {
      std::size_t end = std::min(rest.find('\n'), rest.size());
      text += std::string(kIndent) + std::string(rest.substr(0, end)) + "\n";
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return text;
  };
  auto optionWords = [](const ModeOption& option) {
    return std::string(option.name) + (option.value.empty() ? "" : " " + std::string(option.value));
  };

  std::string text =
      "Quorvane answers a telephone poll: it takes each call, plays the greeting, records the\n"
      "caller's key in the pool file and plays the goodbye.\n\nUsage:\n";
  for (const Mode& mode : modes) {
    std::string synopsis = "  quorvane";
    if (!mode.name.empty()) synopsis += " " + std::string(mode.name);
    for (const ModeOption& option : mode.options) synopsis += " [" + optionWords(option) + "]";
    if (!mode.arguments.empty()) synopsis += " " + std::string(mode.arguments);
    text += synopsis + "\n" + indented(mode.help);
    std::size_t width = 0;
    for (const ModeOption& option : mode.options) {
      width = std::max(width, optionWords(option).size());
    }
    for (const ModeOption& option : mode.options) {
      std::string words = optionWords(option);
      text += std::string(kIndent) + words + std::string(width - words.size() + 2, ' ') +
              std::string(option.help) + "\n";
    }
  }
  text += "  quorvane --help | -h\n" + indented("This text.");
  text += "  quorvane --version\n" + indented("The version and the build.");
  text +=
      "\nThe settings are in quorvane.INI beside the executable, the telephone lines in\n"
      "lines.ini beside it (lines.ini.sample shows how).\n";
  return text;
}

std::string VersionText() {
  return "Quorvane " + std::string(kQuorvaneVersion) + "\nbuild " + std::string(kQuorvaneBuild) +
         "\n";
}

int RunCommandLine(std::span<const Mode> modes, int argc, char** argv, std::FILE* out,
                   std::FILE* err) {
  ParsedCommandLine parsed = ParseCommandLine(modes, argc, argv);
  switch (parsed.action) {
    case ParsedCommandLine::Action::kRun:
      return parsed.mode->run(parsed.invocation);
    case ParsedCommandLine::Action::kHelp:
      std::fputs(UsageText(modes).c_str(), out);
      return 0;
    case ParsedCommandLine::Action::kVersion:
      std::fputs(VersionText().c_str(), out);
      return 0;
    case ParsedCommandLine::Action::kError:
      break;
  }
  std::fprintf(err, "quorvane: %s\n\n%s", parsed.error.c_str(), UsageText(modes).c_str());
  return 2;
}
