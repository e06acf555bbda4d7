#pragma once
// What sets one family of voice modems apart from another, as their command manuals
// describe it: the sample formats and how AT+VSM=? lists them, the answer command and what
// follows going off-hook, the form of DTMF reports and of the formatted caller ID.
#include <string>
#include <vector>

#include "VoiceFormat.h"

namespace modem {

enum class DtmfForm {
  kSingle,  // <DLE>5
  kFramed   // <DLE>/ <DLE>5 ... <DLE>~, the digit repeated while the key is held
};

enum class CallerIdStyle {
  kSpaced,   // NMBR = 5551234
  kCompact,  // NMBR=5551234
  kMessage   // MESG = 80..., the whole message as the exchange sent it, in hex
};

struct ModemProfile {
  std::string name;                           // as tools and tests pick it
  std::string manufacturer, model, revision;  // AT+FMI?, AT+FMM? (and ATI3), AT+FMR?
  std::string identity;                       // ATI / ATI0
  std::vector<VoiceFormat> formats;           // AT+VSM=?, in the modem's order
  bool rangesInParentheses;                   // (7200,8000),(0),(0) or 8000,0,0
  std::vector<int> rates;                     // samples per second it accepts
  std::string answerCommand;                  // AT+VLS=1 or ATA
  std::string offHookResult;                  // OK or VCON
  DtmfForm dtmf;
  CallerIdStyle callerId;
};

const std::vector<ModemProfile>& ModemProfiles();
// The profile of that name; the first one when there is none.
const ModemProfile& FindModemProfile(const std::string& name);
// The AT+VSM=? lines of a profile, without line ends.
std::vector<std::string> FormatListing(const ModemProfile& profile);

}  // namespace modem
