#include "shell/ResultsArguments.h"

#include <cstdint>
#include <cstdio>

#include "settings/SettingsFile.h"

namespace {

// "--name value" or "--name=value": the value, advancing `i` past what was taken.
bool TakeValue(const std::vector<std::string>& words, std::size_t* i, const std::string& name,
               std::string* value) {
  const std::string& word = words[*i];
  if (word == name) {
    *value = *i + 1 < words.size() ? words[++*i] : "";
    return true;
  }
  if (word.rfind(name + "=", 0) == 0) {
    *value = word.substr(name.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

bool ParseResultsArguments(const std::vector<std::string>& words, bool tallyFlags,
                           ResultsArguments* arguments) {
  bool onlyPools = false;  // after "--", a pool file may begin with a dash
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    std::string value;
    if (onlyPools || word.empty() || word[0] != '-' || word == "-") {
      arguments->positional.push_back(word);
    } else if (word == "--") {
      onlyPools = true;
    } else if (TakeValue(words, &i, "--policy", &value)) {
      if (!results::ParsePolicy(value, &arguments->rules.policy)) {
        std::fprintf(stderr, "quorvane: --policy takes all, first or last, not \"%s\"\n",
                     value.c_str());
        return false;
      }
    } else if (TakeValue(words, &i, "--anonymous", &value)) {
      if (!results::ParseAnonymous(value, &arguments->rules.anonymous)) {
        std::fprintf(stderr, "quorvane: --anonymous takes count or drop, not \"%s\"\n",
                     value.c_str());
        return false;
      }
    } else if (tallyFlags && word == "--csv") {
      arguments->csv = true;
    } else if (tallyFlags && word == "--json") {
      arguments->json = true;
    } else if (tallyFlags && word == "--follow") {
      arguments->follow = true;
    } else {
      std::fprintf(stderr, "quorvane: unknown option %s\n", word.c_str());
      return false;
    }
  }
  if (arguments->csv && arguments->json) {
    std::fprintf(stderr, "quorvane: --csv and --json exclude each other\n");
    return false;
  }
  return true;
}

bool ApplyPollSettings(std::vector<std::string>* pools, results::TallyRules* rules) {
  std::string path = SettingsFilePath();
  DialogSettings settings = ReadDialogSettings(path);
  std::int32_t options = 0;
  if (StrToInt32(settings.options, &options)) {
    rules->options = options;
  } else {
    // A tally of a pool brought from elsewhere still shows every digit.
    std::fprintf(stderr,
                 "quorvane: no number of options in %s; every digit 0 to 9 is counted as an "
                 "option\n",
                 path.c_str());
    rules->options = 9;
  }
  if (pools->empty()) {
    if (settings.poolfile.empty()) {
      std::fprintf(stderr, "quorvane: no pool file given and none set in %s\n", path.c_str());
      return false;
    }
    pools->push_back(settings.poolfile);
  }
  return true;
}
