#pragma once
// What the results modes (--tally, --results-page) take from their command line and from
// the settings file: the pool files, the policy and the number of options.
#include <string>
#include <vector>

#include "results/Snapshot.h"

struct ResultsArguments {
  results::TallyRules rules;
  bool csv = false, json = false, follow = false;  // --tally's own
  std::vector<std::string> positional;             // the words that are not options
};

// Takes --policy all|first|last, --anonymous count|drop (also as --policy=first) and, when
// `tallyFlags`, --csv, --json and --follow; other words (pool files) are kept in order.
// False, with the reason on standard error, for an unknown option or value.
bool ParseResultsArguments(const std::vector<std::string>& words, bool tallyFlags,
                           ResultsArguments* arguments);

// Sets `rules->options` from the settings file and, when `pools` is empty, adds the pool
// file it names. False, with the reason on standard error, when there is none to read.
bool ApplyPollSettings(std::vector<std::string>* pools, results::TallyRules* rules);
