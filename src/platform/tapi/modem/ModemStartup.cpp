#include "platform/tapi/modem/ModemStartup.h"

#include <cstdio>

#include "platform/tapi/CallerIdText.h"

namespace modemline {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The reply's text without the "+FMI:" a modem may put in front, and without quotes.
std::string InfoText(const Reply& reply) {
  std::string text;
  for (std::string line : reply.lines) {
    if (line.front() == '+' && line.find(':') != std::string::npos) {
      line = line.substr(line.find(':') + 1);
    }
    std::string kept;
    for (char c : line) {
      if (c != '"') kept.push_back(c);
    }
    size_t begin = kept.find_first_not_of(' ');
    if (begin == std::string::npos) continue;
    kept = kept.substr(begin, kept.find_last_not_of(' ') - begin + 1);
    if (!text.empty()) text += ' ';
    text += kept;
  }
  return tapi::PrintableCallerId(text);
}

// OK, or the "0" that means OK from a modem whose stored profile sets numeric results
// (ATV0); the set-up turns words on again.
bool Accepted(const Reply& reply) {
  return reply.Ok() || (!reply.result && reply.lines.size() == 1 && reply.lines[0] == "0");
}

std::string Listed(const Reply& reply) {
  std::string text;
  for (const std::string& line : reply.lines) text += (text.empty() ? "" : "; ") + line;
  return text.empty() ? "nothing" : text;
}

}  // namespace

bool Synchronize(ModemTalk& talk, int attempts) {
  talk.Send(std::string{kDle, kEtx});
  talk.Pump(milliseconds(200));
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (Accepted(talk.Command("ATE0V1", seconds(1)))) return true;
    if (talk.Port().Gone()) return false;
  }
  return false;
}

FormatSelection SelectFormat(ModemTalk& talk, const std::vector<ModemFormat>& usable) {
  // A modem may list a format it then refuses (at this rate, or on this line): the next one
  // it lists will do.
  FormatSelection selection;
  for (const ModemFormat& format : usable) {
    std::string select = "AT+VSM=" + std::to_string(format.code) + ",8000";
    Reply selected = talk.Command(select, seconds(2));
    if (!selected.result) {
      selection.unanswered = select;
      return selection;
    }
    if (selected.Ok() || talk.Command(select + ",0,0", seconds(2)).Ok()) {
      selection.format = format;
      return selection;
    }
    selection.refused.push_back(select);
  }
  return selection;
}

std::string AskModel(ModemTalk& talk) {
  Reply maker = talk.Command("AT+FMI?", seconds(2));
  Reply model = talk.Command("AT+FMM?", seconds(2));
  std::string text = maker.Ok() ? InfoText(maker) : "";
  if (model.Ok() && !InfoText(model).empty()) {
    text += (text.empty() ? "" : " ") + InfoText(model);
  }
  if (!text.empty()) return text;
  Reply identity = talk.Command("ATI", seconds(2));
  return identity.Ok() ? InfoText(identity) : "";
}

std::string ProbeModel(const ModemLineConfig& config) {
  SerialPort port;
  std::string error;
  if (port.Open(config.port, config.speed, config.flow, &error) != 0) return "";
  ModemTalk talk(port, [](const ModemInput&) {});
  return Synchronize(talk, 1) ? AskModel(talk) : "";
}

std::optional<ModemSetup> StartModem(ModemTalk& talk, const ModemLineConfig& config,
                                     std::string* error) {
  const std::string where = "modem: " + config.port + ": ";
  auto fail = [&](const std::string& why) {
    *error = where + why;
    return std::nullopt;
  };
  // A modem that gives no result at all did not refuse: it has hung or gone.
  auto stopped = [&](const std::string& command) {
    if (talk.Port().Gone()) return fail("the port went away (" + talk.Port().GoneReason() + ")");
    return fail("the modem stopped answering (no reply to " + command +
                "); unplug it or switch it off and on");
  };
  if (!Synchronize(talk)) {
    if (talk.Port().Gone()) return fail("the port went away (" + talk.Port().GoneReason() + ")");
    return fail("no modem answers on this port (no answer to ATE0V1); check port and speed");
  }
  Reply reset = talk.Command("ATZ", seconds(3));
  if (!Accepted(reset)) {
    return reset.result ? fail("the modem refuses a reset (ATZ)") : stopped("ATZ");
  }
  talk.Pump(milliseconds(300));
  // No echo, results as words: what the line reads.
  if (!Accepted(talk.Command("ATE0V1", seconds(2)))) return fail("the modem refuses ATE0V1");
  // The modem's side of the flow control the port uses. With xon/xoff only the modem holds
  // the computer back: a modem that took DC1 and DC3 from us would take them out of the
  // voice data, and stop reporting keys after a DC3 in the audio.
  bool software = config.flow == FlowControl::kXonXoff;
  std::string flow = software ? "AT+IFC=0,1" : "AT+IFC=2,2";
  Reply flowReply = talk.Command(flow, seconds(2));
  if (!flowReply.result) return stopped(flow);
  if (!flowReply.Ok() && !talk.Command(software ? "AT&K4" : "AT&K3", seconds(2)).Ok()) {
    std::fprintf(stderr, "%sthe modem refuses %s flow control (AT+IFC, AT&K)\n", where.c_str(),
                 software ? "xon/xoff" : "rts/cts");
  }
  Reply voice = talk.Command("AT+FCLASS=8", seconds(2));
  if (!voice.result) return stopped("AT+FCLASS=8");
  if (!voice.Ok()) {
    return fail("the modem has no voice class (AT+FCLASS=8 was refused): it is no voice modem");
  }

  ModemSetup setup;
  setup.model = AskModel(talk);
  setup.callerId =
      talk.Command("AT+VCID=1", seconds(2)).Ok() || talk.Command("AT#CID=1", seconds(2)).Ok();
  if (!setup.callerId) {
    std::fprintf(stderr, "%sthe modem refuses caller ID (AT+VCID=1); calls come without it\n",
                 where.c_str());
  }

  Reply listing = talk.Command("AT+VSM=?", seconds(2));
  if (!listing.result) return stopped("AT+VSM=?");
  std::vector<ModemFormat> usable = UsableFormats(ParseFormatList(listing.lines), config.format);
  if (usable.empty()) {
    std::string wanted =
        config.format == FormatChoice::kAuto
            ? "no sample format this line can send (mu-law, A-law, 16 or 8-bit linear)"
            : "no format of the line's choice (format=" + FormatChoiceName(config.format) + ")";
    return fail("the modem offers " + wanted + " at 8000 Hz; AT+VSM=? lists " + Listed(listing));
  }
  FormatSelection selection = SelectFormat(talk, usable);
  if (!selection.unanswered.empty()) return stopped(selection.unanswered);
  std::string refused;
  for (const std::string& command : selection.refused) {
    refused += (refused.empty() ? "" : ", ") + command;
  }
  if (!selection.format) {
    return fail("the modem refuses every sample format it lists for this line (" + refused + ")");
  }
  setup.format = *selection.format;
  if (!refused.empty()) {
    std::fprintf(stderr, "%sthe modem refuses %s; it takes %s (AT+VSM=%d)\n", where.c_str(),
                 refused.c_str(), EncodingName(*setup.format.encoding), setup.format.code);
  }
  // The inactivity timer would hang up a caller who listens without pressing a key.
  if (!talk.Command("AT+VIT=0", seconds(2)).Ok()) {
    std::fprintf(stderr, "%sthe modem refuses AT+VIT=0; it may hang up on quiet callers\n",
                 where.c_str());
  }
  // DTMF reports in every voice state; V.253 modems report them anyway and may refuse it.
  (void)talk.Command("AT#VTD=3F,3F,3F", seconds(2));
  (void)talk.Command("AT+VLS=0", seconds(2));
  for (const std::string& command : config.init) {
    Reply reply = talk.Command(command, seconds(5));
    if (!reply.Ok()) return fail("the modem refuses the line's init command " + command);
  }
  if (talk.Port().Gone()) return fail("the port went away (" + talk.Port().GoneReason() + ")");
  return setup;
}

}  // namespace modemline
