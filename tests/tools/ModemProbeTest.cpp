// tools/modem-probe on the emulated modems: what it says of each, and what it prints for
// lines.ini.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "ModemEmulator.h"

namespace {

struct ProbeRun {
  int status;
  std::string output;
};

ProbeRun Probe(const std::string& port) {
  std::string command = "QUORVANE_BUILD=" + std::string(QUORVANE_BUILD) + " " +
                        QUORVANE_MODEM_PROBE + " " + port + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ProbeRun run{-1, ""};
  if (pipe == nullptr) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ModemProbe, SaysWhatEachModemOffersAndTheSectionToUse) {
  struct Case {
    const char* profile;
    int status;
    std::vector<std::string> mentions;
  };
  const Case cases[] = {
      {"conexant",
       0,
       {"voice class:    yes", "131 ULAW", "usable as ulaw", "129 ADPCM", "cannot be sent",
        "formatted (1) and unformatted (2) by AT+VCID", "send ulaw (AT+VSM=131)", "[modem]",
        "type=modem", "flow=rts/cts"}},
      {"socketmodem", 0, {"MT5600SMI", "usable as linear8", "send linear8 (AT+VSM=1)"}},
      {"adpcm-only", 1, {"voice class:    yes", "a poll line cannot use this modem"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    modem::ModemEmulator emulator(modem::FindModemProfile(c.profile));
    ProbeRun run = Probe(emulator.SlavePath());
    EXPECT_EQ(run.status, c.status) << run.output;
    for (const std::string& text : c.mentions) {
      EXPECT_NE(run.output.find(text), std::string::npos) << text << " in\n" << run.output;
    }
    if (c.status == 0) {
      EXPECT_NE(run.output.find("port=" + emulator.SlavePath()), std::string::npos);
    } else {
      EXPECT_EQ(run.output.find("[modem]"), std::string::npos);
    }
  }
}

TEST(ModemProbe, AModemThatStopsAnsweringIsNoModemWithoutVoice) {
  modem::ModemEmulator emulator(modem::FindModemProfile("conexant"));
  emulator.HangAt("AT+FCLASS=?");
  ProbeRun run = Probe(emulator.SlavePath());
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("stopped answering (no reply to AT+FCLASS=8)"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("no voice class"), std::string::npos) << run.output;
}

TEST(ModemProbe, APortWithoutAModem) {
  ProbeRun missing = Probe("/dev/no-such-modem");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.output.find("cannot be opened"), std::string::npos) << missing.output;
}

}  // namespace
