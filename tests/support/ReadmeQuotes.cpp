#include "support/ReadmeQuotes.h"

#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

std::string ReadmeText() {
  std::ifstream in(QUORVANE_README, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text without its fenced code blocks, which quote commands and files, not messages.
std::string ProseOf(const std::string& text) {
  std::istringstream lines(text);
  std::string prose, line;
  bool fenced = false;
  while (std::getline(lines, line)) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
    } else if (!fenced) {
      prose += line + "\n";
    }
  }
  return prose;
}

std::string JoinedLines(std::string quote) {
  static const std::regex kBreak("\n[ \t]*");
  return std::regex_replace(quote, kBreak, " ");
}

}  // namespace

std::vector<std::string> ReadmeQuotes(const std::string& fragment) {
  const std::string prose = ProseOf(ReadmeText());
  std::vector<std::string> quotes;
  for (size_t open = prose.find('`'); open != std::string::npos;) {
    size_t close = prose.find('`', open + 1);
    if (close == std::string::npos) break;
    std::string quote = JoinedLines(prose.substr(open + 1, close - open - 1));
    if (quote.find(fragment) != std::string::npos) quotes.push_back(quote);
    open = prose.find('`', close + 1);
  }
  return quotes;
}

bool MatchesQuote(const std::string& quote, const std::string& line) {
  std::string pattern;
  for (size_t at = 0; at < quote.size();) {
    if (quote.compare(at, 3, "...") == 0) {
      pattern += ".*";
      at += 3;
    } else if (std::isdigit(static_cast<unsigned char>(quote[at]))) {
      pattern += "[0-9]+";
      while (at < quote.size() && std::isdigit(static_cast<unsigned char>(quote[at]))) ++at;
    } else {
      if (std::string("\\^$.|?*+()[]{}").find(quote[at]) != std::string::npos) pattern += '\\';
      pattern += quote[at++];
    }
  }
  return std::regex_match(line, std::regex(pattern));
}
