// A voice modem on a pseudo-terminal, to try Quorvane without hardware: prints the port
// to put in lines.ini and takes commands on standard input (`help` lists them).
#include <chrono>
#include <csignal>
#include <iostream>
#include <sstream>
#include <string>

#include "ModemEmulator.h"

namespace {

const char* kUsage =
    "usage: modem-emulator [--profile NAME] [--link PATH]\n"
    "profiles: conexant socketmodem usr v253 adpcm-only\n"
    "--link PATH: PATH points at the port, as /dev/serial/by-id does, also after a plug\n";

const char* kHelp =
    "ring NUMBER [NAME] [COUNT]  ring COUNT times (6) with caller ID; P private, O out of area\n"
    "key DIGITS [framed]         press keys (0-9 * # A-D), as <DLE>5 or <DLE>/ <DLE>5 <DLE>~\n"
    "hangup b|d|s|l|L|nocarrier|dcd  the caller hangs up: busy, dial tone, silence, loop\n"
    "                            current broken (l) or reversed (L) ...\n"
    "quiet                       the caller has stopped speaking (<DLE>q), and listens\n"
    "unplug                      the modem is gone\n"
    "plug                        it is back, on a new port, in its power-on state\n"
    "status                      hook state, what was played\n"
    "transcript                  the commands the modem received\n"
    "quit\n";

void Status(const modem::ModemEmulator& emulator) {
  std::cout << (emulator.OffHook() ? "off-hook" : "on-hook")
            << (emulator.Transmitting() ? ", transmitting" : "") << "\n";
  for (const modem::Transmission& sent : emulator.Transmissions()) {
    std::cout << "  played " << sent.bytes.size() << " bytes of " << sent.format.name << " at "
              << sent.rate << " Hz, " << sent.overflowBytes << " lost to overflow, "
              << sent.underruns.size() << " underruns, ended by " << sent.ending << "\n";
  }
}

bool Run(modem::ModemEmulator& emulator, const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "ring") {
    modem::CallerId caller;
    std::string name;
    int count = 6;
    words >> caller.number >> name;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
      count = std::stoi(name.substr(0, 3));  // "ring 5551234 3": a count, no name
    } else {
      caller.name = name;
      words >> count;
    }
    emulator.Ring(count, caller);
  } else if (command == "key") {
    std::string keys, form;
    words >> keys >> form;
    for (char key : keys) {
      emulator.Key(key, form == "framed" ? modem::DtmfForm::kFramed : modem::DtmfForm::kSingle);
    }
  } else if (command == "hangup") {
    std::string code;
    words >> code;
    if (code == "nocarrier") {
      emulator.NoCarrier();
    } else if (code == "dcd") {
      if (!emulator.DropCarrier()) std::cout << "hanging up the tty needs CAP_SYS_ADMIN\n";
    } else if (code.size() == 1 && std::string("bdslL").find(code[0]) != std::string::npos) {
      emulator.LineCode(code[0]);
    } else {
      std::cout << "hangup b, d, s, l, L, nocarrier or dcd\n";
    }
  } else if (command == "quiet") {
    emulator.LineCode('q');
  } else if (command == "unplug") {
    emulator.Unplug();
  } else if (command == "plug") {
    emulator.Plug();
    std::cout << emulator.SlavePath() << "\n";
  } else if (command == "status") {
    Status(emulator);
  } else if (command == "transcript") {
    for (const std::string& text : emulator.CommandTexts()) std::cout << "  " << text << "\n";
  } else if (command == "quit" || command == "exit") {
    return false;
  } else if (!command.empty()) {
    std::cout << kHelp;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string profile = "conexant";
  modem::EmulatorOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--profile" && i + 1 < argc) {
      profile = argv[++i];
    } else if (argument == "--link" && i + 1 < argc) {
      options.linkPath = argv[++i];
    } else {
      std::cerr << kUsage;
      return argument == "--help" ? 0 : 2;
    }
  }
  bool known = false;
  for (const modem::ModemProfile& candidate : modem::ModemProfiles()) {
    known = known || candidate.name == profile;
  }
  if (!known) {
    std::cerr << "modem-emulator: no profile " << profile << "\n" << kUsage;
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  options.ringInterval = std::chrono::seconds(5);
  modem::ModemEmulator emulator(modem::FindModemProfile(profile), options);
  std::string port = options.linkPath.empty() ? emulator.SlavePath() : options.linkPath;
  std::cout << emulator.SlavePath() << std::endl;
  std::cerr << "modem-emulator: a " << profile << " voice modem on " << emulator.SlavePath()
            << "; put port=" << port << " in a type=modem section of lines.ini."
            << " Type help for the commands.\n";
  for (std::string line; std::getline(std::cin, line);) {
    if (!Run(emulator, line)) break;
    std::cout.flush();
  }
  return 0;
}
