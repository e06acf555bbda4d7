#pragma once
// Bringing a voice modem into the state a poll line needs: reset, voice class, caller ID,
// the sample format, no inactivity timer, DTMF reports; then the line's own commands.
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/modem/ModemConfig.h"
#include "platform/tapi/modem/ModemTalk.h"
#include "platform/tapi/modem/SampleFormat.h"

namespace modemline {

struct ModemSetup {
  std::string model;  // "" when the modem does not say
  ModemFormat format;
  bool callerId = false;  // the modem took a caller-ID command
};

// The set-up, or nullopt with the reason (for an operator) in *error.
std::optional<ModemSetup> StartModem(ModemTalk& talk, const ModemLineConfig& config,
                                     std::string* error);

// The first of `usable` (best first) that the modem takes with AT+VSM=; the commands it
// refused; the command it gave no answer to, if any (it then stopped there).
struct FormatSelection {
  std::optional<ModemFormat> format;
  std::vector<std::string> refused;
  std::string unanswered;
};
FormatSelection SelectFormat(ModemTalk& talk, const std::vector<ModemFormat>& usable);

// What the modem calls itself: AT+FMI? and AT+FMM?, else ATI; "" when it says nothing.
std::string AskModel(ModemTalk& talk);

// Ends a voice transmission that an earlier program left running, and waits until the
// modem takes a command (without echo, results in words); false when it never does.
bool Synchronize(ModemTalk& talk, int attempts = 3);

// What the modem on the line's port calls itself, asked without setting it up; "" when the
// port cannot be opened (another program may hold it) or nothing answers at once.
std::string ProbeModel(const ModemLineConfig& config);

}  // namespace modemline
