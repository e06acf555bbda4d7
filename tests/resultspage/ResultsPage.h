#pragma once
// The built `quorvane --results-page` as a browser test meets it: the address it prints and
// what its page shows.
#include <chrono>
#include <string>

#include "ChildProcess.h"

namespace browser {

// The page's address once the program has printed it; "" when it printed none in time.
std::string WaitForPageAddress(const peers::ChildProcess& page, std::chrono::milliseconds timeout);
// A JavaScript expression for the page's status, the votes for `option` and the total, as
// "live 3 5".
std::string ShownCounts(int option);

}  // namespace browser
