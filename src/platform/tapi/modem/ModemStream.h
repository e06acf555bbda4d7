#pragma once
// What a voice modem sends to us, read from the port: result and report lines, and the
// DLE-shielded event codes of voice mode, which may come between two lines or in the middle
// of one. A read may end anywhere, also between a DLE and its code.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modemline {

inline constexpr char kDle = 0x10;
inline constexpr char kEtx = 0x03;
// A report longer than this is no result of a modem: it is dropped up to its line end.
inline constexpr std::size_t kMaxLineLength = 256;

struct ModemInput {
  enum class Kind { kLine, kEvent };
  Kind kind;
  std::string line;  // kLine: without its line end, never empty
  char code = 0;     // kEvent: the character after the DLE
};

class ModemStream {
 public:
  // Appends what `bytes` complete, in the order the modem sent it.
  void Feed(std::string_view bytes, std::vector<ModemInput>& out);
  // Forgets a half-read line or DLE pair (after the port was reopened).
  void Reset();

 private:
  std::string line_;
  bool afterDle_ = false;
  bool overlong_ = false;
};

enum class Result {
  kInfo,  // a line of information, such as a reply to a query
  kEcho,  // our own command, echoed
  kOk,
  kError,
  kConnect,
  kVcon,
  kRing,
  kNoCarrier,
  kBusy,
  kNoDialtone,
  kNoAnswer,
};
Result ResultOf(std::string_view line);
// The result ends a command.
bool IsFinal(Result result);

enum class Event {
  kKey,        // a DTMF key, the code itself
  kKeyStart,   // "/": a tone began; its key follows
  kKeyEnd,     // "~": the tone ended
  kHangUp,     // busy, dial tone, silence, loop current broken or reversed: the caller has gone
  kRing,       // "R", the ring some modems report in voice mode
  kEndOfData,  // ETX
  kOther,
};
// Quiet after speech (V.253's "presumed end of message") is no hang-up: a caller who
// listens to the greeting says nothing.
Event EventOf(char code);

// DTMF reports to key presses. A modem reports a tone either once ("<DLE>5") or as
// start, key and end ("<DLE>/<DLE>5<DLE>~"), repeating the key while it is held; either
// way one press is one key.
class KeyPresses {
 public:
  // The key pressed, when `code` starts a press.
  std::optional<char> Take(char code);

 private:
  bool inTone_ = false;
  std::optional<char> toneKey_;
};

// Voice data for the modem: every DLE doubled, so that no byte of the audio reads as a
// command.
void AppendShielded(const std::uint8_t* data, std::size_t size, std::string& out);

}  // namespace modemline
