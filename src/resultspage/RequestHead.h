#pragma once
// Where a request's head (its request line and headers) ends, found as bytes arrive, with
// the bounds a head may not pass: a client cannot make the server hold more than this.
#include <cstddef>
#include <string_view>

namespace resultspage {

constexpr std::size_t kMaxHeadBytes = 16 * 1024;
constexpr int kMaxHeaderLines = 100;

class RequestHeadScanner {
 public:
  enum class State { kIncomplete, kComplete, kTooLarge };

  // `bytes` are all the bytes of this request so far: those of the last call and more.
  State Scan(std::string_view bytes);
  std::size_t Length() const { return length_; }  // of the complete head
  // A Content-Length other than 0, or a Transfer-Encoding: the request carries a body,
  // which this server never reads.
  bool HasBody() const { return hasBody_; }

 private:
  void TakeHeaderLine(std::string_view line);

  State state_ = State::kIncomplete;
  std::size_t scanned_ = 0;
  std::size_t lineStart_ = 0;
  bool requestLineSeen_ = false;
  int headerLines_ = 0;
  std::size_t length_ = 0;
  bool hasBody_ = false;
};

}  // namespace resultspage
