// What a modem (or line noise on its port) sends, read in pieces that end anywhere: the
// inputs are the same however the bytes are split, every line is short and free of line
// ends, every key is one a keypad has, and a caller ID is printable.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tapi/modem/CallerIdReport.h"
#include "platform/tapi/modem/ModemStream.h"

namespace {

bool IsKey(char key) {
  return (key >= '0' && key <= '9') || key == '*' || key == '#' || (key >= 'A' && key <= 'D');
}

std::vector<modemline::ModemInput> Read(std::string_view bytes, std::size_t piece) {
  modemline::ModemStream stream;
  std::vector<modemline::ModemInput> inputs;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    stream.Feed(bytes.substr(at, piece), inputs);
  }
  return inputs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] % 17;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<modemline::ModemInput> whole = Read(bytes, bytes.size() + 1);
  std::vector<modemline::ModemInput> pieces = Read(bytes, piece);
  if (whole.size() != pieces.size()) std::abort();
  modemline::KeyPresses presses;
  modemline::CallerIdReport report;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const modemline::ModemInput& input = whole[i];
    if (input.kind != pieces[i].kind || input.line != pieces[i].line ||
        input.code != pieces[i].code) {
      std::abort();
    }
    if (input.kind == modemline::ModemInput::Kind::kLine) {
      if (input.line.empty() || input.line.size() > modemline::kMaxLineLength) std::abort();
      if (input.line.find_first_of(std::string("\r\n\0\x10", 4)) != std::string::npos) {
        std::abort();
      }
      (void)modemline::IsFinal(modemline::ResultOf(input.line));
      report.Take(input.line);
    } else if (std::optional<char> key = presses.Take(input.code)) {
      if (!IsKey(*key)) std::abort();
    }
  }
  std::string id = report.CallerId();
  if (id.size() > 64) std::abort();
  for (char c : id) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) std::abort();
  }
  return 0;
}
