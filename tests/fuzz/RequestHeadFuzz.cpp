// A request head as a client may send it, in pieces of any size: the scanner finds the same
// end whatever the pieces, never past its bound, and an end it finds is a line of CR LF.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "resultspage/RequestHead.h"

using resultspage::RequestHeadScanner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = data[0] % 64 + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  RequestHeadScanner whole;
  RequestHeadScanner::State once = whole.Scan(bytes);
  RequestHeadScanner pieces;
  RequestHeadScanner::State state = RequestHeadScanner::State::kIncomplete;
  for (std::size_t end = piece; state == RequestHeadScanner::State::kIncomplete; end += piece) {
    state = pieces.Scan(bytes.substr(0, std::min(end, bytes.size())));
    if (end >= bytes.size()) break;
  }
  if (state != once) std::abort();
  if (state == RequestHeadScanner::State::kComplete) {
    std::size_t length = whole.Length();
    if (length != pieces.Length() || whole.HasBody() != pieces.HasBody()) std::abort();
    if (length > resultspage::kMaxHeadBytes || length > bytes.size()) std::abort();
    if (bytes.substr(0, length).find('\n') >= length - 2) std::abort();  // a request line first
    if (bytes.substr(length - 3, 3) != "\n\r\n") std::abort();
  }
  if (state == RequestHeadScanner::State::kIncomplete &&
      bytes.size() >= resultspage::kMaxHeadBytes) {
    std::abort();
  }
  return 0;
}
