// `quorvane --results [POOL...]`: the results window, following the pool files until it is
// closed.
#include <string>
#include <vector>

#include "resultsview/Results.h"
#include "shell/Application.h"
#include "shell/CommandLine.h"
#include "shell/Display.h"
#include "shell/FrontEnds.h"
#include "shell/ResultsArguments.h"

namespace {

constexpr WindowUse kResultsWindowUse = {
    "the results window", "for the results without windows, use --tally or --results-page"};

}  // namespace

int RunResults(const Invocation& invocation) {
  results::TallyRules rules;
  if (!ReadCountingOptions(invocation, &rules)) return 2;
  std::vector<std::string> pools = invocation.arguments;
  if (!ApplyPollSettings(&pools, &rules)) return 2;
  // As for the main window, Qt gets no command line to read options of its own from.
  int argc = 1;
  std::string program = invocation.program;
  char* argv[] = {program.data(), nullptr};
  return RunForms(argc, argv, kResultsWindowUse, [&](TApplication& application) {
    application.CreateForm(Form4);
    Form4->Follow(pools, rules);
  });
}
