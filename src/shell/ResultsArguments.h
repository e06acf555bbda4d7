#pragma once
// What the results modes (--tally, --results-page) take from their options and from the
// settings file: the rules of the count and the pool files.
#include <string>
#include <vector>

#include "results/Snapshot.h"

struct Invocation;

// --policy, --anonymous and --labels into `rules`. False, with the reason on standard error,
// for a value that is not one of theirs or a labels file that cannot be read.
bool ReadCountingOptions(const Invocation& invocation, results::TallyRules* rules);

// Sets `rules->options` from the settings file and, when `pools` is empty, adds the pool
// file it names. False, with the reason on standard error, when there is none to read.
bool ApplyPollSettings(std::vector<std::string>* pools, results::TallyRules* rules);

// The settings' pool file into `pools` when it is empty. False, with the reason on standard
// error, when the settings name none.
bool AddSettingsPool(std::vector<std::string>* pools);

// False, with the reason on standard error, when a database among `names` carries its
// password, which anyone on the machine could read in ps.
bool FreeOfPasswords(const std::vector<std::string>& names);
