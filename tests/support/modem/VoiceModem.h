#pragma once
// The modem's side of the serial line, without the line itself: the AT command interpreter
// of a V.253 voice modem, its hook state, and voice transmit mode with DLE shielding and a
// small buffer. Whoever owns it feeds what the computer sent and passes on what it answers;
// not thread-safe (ModemEmulator serialises the calls).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dle.h"
#include "ModemProfile.h"
#include "PlayoutBuffer.h"

namespace modem {

// One AT+VTX ... <DLE><ETX> as the modem played it.
struct Transmission {
  VoiceFormat format;
  int rate = 8000;
  bool softwareFlow = false;        // XON/XOFF, else RTS/CTS (which a pty cannot carry)
  std::vector<std::uint8_t> bytes;  // what the modem played, shielding undone
  std::size_t overflowBytes = 0;    // sent while the buffer was full: lost
  int flowStops = 0;                // XOFFs the modem sent
  std::vector<Underrun> underruns;  // the buffer ran dry before the end
  std::string ending;               // "ETX", "CAN", "NO CARRIER", "hang-up"
  std::vector<char> otherCodes;     // DLE codes it does not know
  bool finished = false;
  std::vector<std::int16_t> Samples() const { return DecodeSamples(format.kind, bytes); }
};

struct CommandLine {
  Clock::time_point at;
  std::string text;  // as typed, AT included, without the CR
};

class VoiceModem {
 public:
  using Output = std::function<void(const std::string&)>;
  VoiceModem(ModemProfile profile, std::size_t bufferBytes, Output output);

  void Receive(const char* bytes, std::size_t size, Clock::time_point now);
  // Plays out the buffer; ends a transmission whose last byte has gone, sends XON/XOFF.
  void Tick(Clock::time_point now);
  // When Tick has something to do next, if anything.
  std::optional<Clock::time_point> NextDeadline(Clock::time_point now) const;

  // An unsolicited result such as RING, in the form ATV asked for.
  void Report(const std::string& result) { output_(Result(result)); }
  // A call rings (until answered or `CallGone`).
  void CallArrives() { callPresent_ = true; }
  void CallGone() { callPresent_ = false; }
  // The caller hung up and the line gave NO CARRIER: back on-hook in command mode.
  void NoCarrier(Clock::time_point now);
  // The port was hung up (carrier lost) or is gone: the call ends without a word.
  void LineDropped(Clock::time_point now);
  // The firmware hangs at `command`: from it on, the modem answers nothing.
  void HangAt(std::string command) { hangsAt_ = std::move(command); }
  // The modem answers ERROR to this command line.
  void Refuse(std::string command) { refused_.push_back(std::move(command)); }
  // The modem carries out this command line at once but gives its result `delay` later.
  void SlowAt(std::string command, std::chrono::milliseconds delay) {
    slowAt_ = std::move(command);
    slowBy_ = delay;
  }
  // Switched off and on: the power-on state, the call and any hang of the firmware gone.
  void PowerOn(Clock::time_point now);

  bool OffHook() const { return offHook_; }
  bool Transmitting() const { return transmission_ != nullptr; }
  int VoiceClass() const { return fclass_; }
  int CallerIdMode() const { return vcid_; }
  bool Voice() const { return offHook_ && fclass_ == 8; }
  const ModemProfile& Profile() const { return profile_; }
  const std::vector<CommandLine>& Commands() const { return commands_; }
  const std::vector<Transmission>& Transmissions() const { return transmissions_; }
  // The transmission under way included.
  Transmission Current() const;

 private:
  void CommandInput(char c, Clock::time_point now);
  void Execute(const std::string& line, Clock::time_point now);
  // One command of a line; false for ERROR. Information text goes to `info`.
  bool Basic(char command, int value, std::string& info);
  bool Extended(const std::string& name, const std::string& op, const std::string& value,
                std::string& info, Clock::time_point now);
  bool VoiceSetting(const std::string& name, const std::string& op, const std::string& value,
                    std::string& info, Clock::time_point now);
  void Reset();
  void GoOffHook();
  void GoOnHook();
  void StartTransmission(Clock::time_point now);
  void FinishTransmission(const std::string& ending, bool report);
  std::string Result(const std::string& text) const;
  std::string Info(const std::string& text) const;

  ModemProfile profile_;
  std::size_t bufferBytes_;
  std::string hangsAt_;
  bool hung_ = false;
  std::vector<std::string> refused_;
  std::string slowAt_;
  std::chrono::milliseconds slowBy_{0};
  struct Delayed {
    Clock::time_point due;
    std::string bytes;
  };
  std::vector<Delayed> delayed_;  // results of a slow command, due in this order
  Output output_;
  std::string line_;
  std::string lineResult_;  // the final result of the command line being executed
  std::vector<CommandLine> commands_;
  bool echo_ = true, verbose_ = true, quiet_ = false;
  int fclass_ = 0, vcid_ = 0, vls_ = 0, vit_ = 0;
  VoiceFormat format_;
  int rate_ = 8000;
  bool softwareFlow_ = false;
  bool computerSoftwareFlow_ = false;  // +IFC=1,x: DC1/DC3 from the computer are flow control
  bool offHook_ = false;
  bool callPresent_ = false;
  std::vector<Transmission> transmissions_;
  std::unique_ptr<Transmission> transmission_;
  std::unique_ptr<PlayoutBuffer> buffer_;
  DleDecoder decoder_;
  bool ending_ = false;     // <DLE><ETX> seen; the result follows once the buffer has played
  bool cancelled_ = false;  // <DLE><CAN>: the transmission ends at once
  bool xoffSent_ = false;
  std::string deferred_;  // typed after <DLE><ETX>, read once the result is out
};

}  // namespace modem
