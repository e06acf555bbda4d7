#include "shell/ResultsArguments.h"

#include <cstdint>
#include <cstdio>

#include "results/Database.h"
#include "settings/SettingsFile.h"
#include "shell/CommandLine.h"

namespace {

bool PoolOrSettings(std::vector<std::string>* pools, const std::string& path,
                    const DialogSettings& settings) {
  if (!pools->empty()) return FreeOfPasswords(*pools);
  if (settings.poolfile.empty()) {
    std::fprintf(stderr, "quorvane: no pool file given and none set in %s\n", path.c_str());
    return false;
  }
  pools->push_back(settings.poolfile);
  return true;
}

}  // namespace

bool FreeOfPasswords(const std::vector<std::string>& pools) {
  for (const std::string& pool : pools) {
    if (results::IsDatabaseName(pool) && results::CarriesPassword(pool)) {
      std::fprintf(stderr,
                   "quorvane: %s carries a password, which anyone on this machine can read "
                   "in ps; put it in ~/.pgpass (or the file PGPASSFILE names) instead\n",
                   results::Masked(pool).c_str());
      return false;
    }
  }
  return true;
}

bool ReadCountingOptions(const Invocation& invocation, results::TallyRules* rules) {
  if (auto policy = invocation.Option("--policy");
      policy && !results::ParsePolicy(*policy, &rules->policy)) {
    std::fprintf(stderr, "quorvane: --policy takes all, first or last, not \"%s\"\n",
                 policy->c_str());
    return false;
  }
  if (auto anonymous = invocation.Option("--anonymous");
      anonymous && !results::ParseAnonymous(*anonymous, &rules->anonymous)) {
    std::fprintf(stderr, "quorvane: --anonymous takes count or drop, not \"%s\"\n",
                 anonymous->c_str());
    return false;
  }
  if (auto labels = invocation.Option("--labels")) {
    std::string error;
    if (!results::ReadOptionLabels(*labels, &rules->labels, &error)) {
      std::fprintf(stderr, "quorvane: --labels %s: %s\n", labels->c_str(), error.c_str());
      return false;
    }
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
  for (int digit = rules->options + 1; digit <= 9; ++digit) {
    if (!rules->labels[digit].empty()) {
      std::fprintf(stderr,
                   "quorvane: the labels name %d, which is no option of this poll (0 to %d); it "
                   "is shown as a digit\n",
                   digit, rules->options);
    }
  }
  return PoolOrSettings(pools, path, settings);
}

bool AddSettingsPool(std::vector<std::string>* pools) {
  if (!pools->empty()) return FreeOfPasswords(*pools);
  std::string path = SettingsFilePath();
  return PoolOrSettings(pools, path, ReadDialogSettings(path));
}
