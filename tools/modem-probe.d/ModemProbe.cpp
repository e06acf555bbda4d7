// modem-probe PORT [--speed N] [--flow rts/cts|xon/xoff]: says whether the modem on PORT
// has voice class, which sample formats and caller-ID forms it offers, and prints the
// lines.ini section of a poll line on it. Exits 0 when a line can use the modem, 1 when it
// cannot, 2 when the port cannot be opened or nobody answers on it.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/tapi/modem/ModemConfig.h"
#include "platform/tapi/modem/ModemStartup.h"
#include "platform/tapi/modem/ModemTalk.h"
#include "platform/tapi/modem/SampleFormat.h"
#include "platform/tapi/modem/SerialPort.h"

namespace {

using namespace modemline;
using std::chrono::seconds;

int Usage() {
  std::fprintf(stderr, "usage: modem-probe PORT [--speed N] [--flow rts/cts|xon/xoff]\n");
  return 2;
}

std::string Joined(const Reply& reply) {
  std::string text;
  for (const std::string& line : reply.lines) text += (text.empty() ? "" : " ") + line;
  return text;
}

// The caller-ID forms a V.253 list such as "(0-2)" or "0,1,2" names.
std::string CallerIdForms(const std::string& listing) {
  bool formatted =
      listing.find('1') != std::string::npos || listing.find("0-2") != std::string::npos;
  bool raw = listing.find('2') != std::string::npos;
  if (formatted && raw) return "formatted (1) and unformatted (2)";
  if (formatted) return "formatted (1)";
  if (raw) return "unformatted only (2): no caller ID for a poll line";
  return "none";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] != '/') return Usage();
  std::string port = argv[1];
  unsigned speed = 115200;
  FlowControl flow = FlowControl::kRtsCts;
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    std::string option = argv[i], value = argv[i + 1];
    if (option == "--speed") {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), speed);
      if (ec != std::errc() || end != value.data() + value.size() || !IsSerialSpeed(speed)) {
        return Usage();
      }
    } else if (option == "--flow" && (value == "rts/cts" || value == "xon/xoff")) {
      flow = value == "rts/cts" ? FlowControl::kRtsCts : FlowControl::kXonXoff;
    } else {
      return Usage();
    }
  }

  SerialPort serial;
  std::string error;
  if (serial.Open(port, speed, flow, &error) != 0) {
    std::printf("%s cannot be opened: %s\n", port.c_str(), error.c_str());
    return 2;
  }
  ModemTalk talk(serial, [](const ModemInput&) {});
  if (!Synchronize(talk)) {
    std::printf("no modem answers on %s (no answer to ATE0V1): check the port and --speed\n",
                port.c_str());
    return 2;
  }
  (void)talk.Command("ATZ", seconds(5));
  (void)talk.Command("ATE0V1", seconds(2));
  std::string model = AskModel(talk);
  std::printf("modem:          %s\n", model.empty() ? "(it does not say)" : model.c_str());

  Reply classes = talk.Command("AT+FCLASS=?", seconds(2));
  Reply voiceReply = talk.Command("AT+FCLASS=8", seconds(2));
  if (!voiceReply.result) {
    std::printf(
        "\nThe modem stopped answering (no reply to AT+FCLASS=8): switch it off and on,\n"
        "or unplug it, and probe it again.\n");
    return 2;
  }
  bool voice = voiceReply.Ok();
  std::printf("classes:        %s\n", classes.Ok() ? Joined(classes).c_str() : "(not listed)");
  std::printf("voice class:    %s\n", voice ? "yes (AT+FCLASS=8)" : "no");
  if (!voice) {
    std::printf("\nThis modem has no voice class: a poll line cannot use it.\n");
    (void)talk.Command("ATZ", seconds(5));
    return 1;
  }

  Reply listing = talk.Command("AT+VSM=?", seconds(2));
  std::vector<ModemFormat> formats = ParseFormatList(listing.lines);
  std::printf("sample formats:%s\n", formats.empty() ? " none listed (AT+VSM=?)" : "");
  for (const ModemFormat& format : formats) {
    std::string use = !format.encoding ? "cannot be sent"
                      : !format.takes8000
                          ? "not at 8000 Hz"
                          : std::string("usable as ") + EncodingName(*format.encoding);
    std::printf("  %4d %-16s %2d bit  %s\n", format.code, format.name.c_str(), format.bitsPerSample,
                use.c_str());
  }
  std::vector<ModemFormat> usable = UsableFormats(formats, FormatChoice::kAuto);
  // What the modem lists is not always what it takes: ask it, as the line will.
  FormatSelection selection = SelectFormat(talk, usable);
  if (!selection.unanswered.empty()) {
    std::printf(
        "\nThe modem stopped answering (no reply to %s): switch it off and on,\n"
        "or unplug it, and probe it again.\n",
        selection.unanswered.c_str());
    return 2;
  }
  for (const std::string& command : selection.refused) {
    std::printf("  refused:      %s (listed, but the modem does not take it)\n", command.c_str());
  }
  const std::optional<ModemFormat>& chosen = selection.format;

  Reply vcid = talk.Command("AT+VCID=?", seconds(2));
  std::string callerIdCommand = "AT+VCID";
  if (!vcid.Ok()) {
    vcid = talk.Command("AT#CID=?", seconds(2));
    callerIdCommand = "AT#CID";
  }
  std::printf("caller ID:      %s\n", vcid.Ok() ? (CallerIdForms(Joined(vcid)) + " by " +
                                                   callerIdCommand + ", lists " + Joined(vcid))
                                                      .c_str()
                                                : "none (neither AT+VCID nor AT#CID)");
  (void)talk.Command("ATZ", seconds(5));

  if (!chosen) {
    std::printf(
        "\nNo sample format a poll line can send (mu-law, A-law, 16 or 8-bit linear at "
        "8000 Hz)%s: a poll line cannot use this modem.\n",
        usable.empty() ? "" : " that the modem takes");
    return 1;
  }
  std::printf("\nA poll line would send %s (AT+VSM=%d). Its section in lines.ini:\n\n",
              EncodingName(*chosen->encoding), chosen->code);
  std::printf("[modem]\ntype=modem\nname=Poll line\nport=%s\nspeed=%u\nflow=%s\nformat=auto\n",
              port.c_str(), speed, flow == FlowControl::kRtsCts ? "rts/cts" : "xon/xoff");
  return 0;
}
