#include "resultspage/RequestHead.h"

#include <algorithm>
#include <cctype>

namespace resultspage {

namespace {

bool NameIs(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

// The head ends as the HTTP library reads it: the request line is everything up to the
// first line feed, and the headers end at the first line that is CR LF alone.
RequestHeadScanner::State RequestHeadScanner::Scan(std::string_view bytes) {
  while (state_ == State::kIncomplete && scanned_ < bytes.size()) {
    std::size_t end = std::min(bytes.size(), kMaxHeadBytes);
    std::size_t feed = bytes.find('\n', scanned_);
    if (feed == std::string_view::npos || feed >= end) {
      scanned_ = bytes.size();
      if (bytes.size() >= kMaxHeadBytes) state_ = State::kTooLarge;
      break;
    }
    std::string_view line = bytes.substr(lineStart_, feed + 1 - lineStart_);
    scanned_ = lineStart_ = feed + 1;
    if (!requestLineSeen_) {
      requestLineSeen_ = true;
    } else if (line == "\r\n") {
      state_ = State::kComplete;
      length_ = feed + 1;
    } else if (++headerLines_ > kMaxHeaderLines) {
      state_ = State::kTooLarge;
    } else {
      TakeHeaderLine(line);
    }
  }
  return state_;
}

void RequestHeadScanner::TakeHeaderLine(std::string_view line) {
  if (NameIs(line, "transfer-encoding")) hasBody_ = true;
  if (NameIs(line, "content-length")) {
    hasBody_ = hasBody_ || Trimmed(line.substr(sizeof "content-length")) != "0";
  }
}

}  // namespace resultspage
