#include "ResultsPage.h"

#include <thread>

namespace browser {

std::string WaitForPageAddress(const peers::ChildProcess& page, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::string output = page.Output();
    std::size_t start = output.find("http://");
    std::size_t end = output.find('\n', start);
    if (start != std::string::npos && end != std::string::npos) {
      return output.substr(start, end - start);
    }
    if (std::chrono::steady_clock::now() >= deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string ShownCounts(int option) {
  return "document.getElementById('status').textContent + ' ' + "
         "(document.getElementById('votes-" +
         std::to_string(option) +
         "') || {}).textContent + ' ' + "
         "document.getElementById('total').textContent";
}

}  // namespace browser
