// tools/modem-probe on the emulated modems: what it says of each, and what it prints for
// lines.ini.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ModemEmulator.h"
#include "platform/tapi/LineProvider.h"
#include "platform/tapi/modem/ModemProvider.h"
#include "platform/tapi/modem/PortLock.h"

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

TEST(ModemProbe, AFormatTheModemRefusesIsNotTheOneItProposes) {
  modem::ModemEmulator emulator(modem::FindModemProfile("conexant"));
  for (const char* command : {"AT+VSM=131,8000", "AT+VSM=131,8000,0,0"}) emulator.Refuse(command);
  ProbeRun run = Probe(emulator.SlavePath());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("refused:      AT+VSM=131,8000"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("send alaw (AT+VSM=132)"), std::string::npos) << run.output;
}

TEST(ModemProbe, APortWithoutAModem) {
  ProbeRun missing = Probe("/dev/no-such-modem");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.output.find("cannot be opened"), std::string::npos) << missing.output;
}

// Nobody watches a line's calls here.
class Unheard : public tapi::LineEvents {
 public:
  void CallOffered(tapi::ProviderCallId) override {}
  void Ringing() override {}
  void CallStateChanged(tapi::ProviderCallId, DWORD) override {}
  void DigitReceived(tapi::ProviderCallId, char) override {}
  void LineClosed() override {}
};

// Run as root, the probe is not kept off by the port's exclusive mode: the locks must.
TEST(ModemProbe, LeavesAPortALineHoldsAloneAndNamesTheHolder) {
  modem::ModemEmulator emulator(modem::FindModemProfile("conexant"));
  std::unique_ptr<tapi::LineProvider> line =
      modemline::MakeModemLine({"poll", {{"type", "modem"}, {"port", emulator.SlavePath()}}});
  Unheard events;
  ASSERT_EQ(line->Open(&events), 0);
  std::size_t heard = emulator.Commands().size();
  ProbeRun run = Probe(emulator.SlavePath());
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("in use by " + modemline::ProcessName(::getpid())), std::string::npos)
      << run.output;
  EXPECT_EQ(emulator.Commands().size(), heard);
  line->Close();
}

TEST(ModemProbe, LeavesAPortAnotherProgramHasLockedAlone) {
  modem::ModemEmulator emulator(modem::FindModemProfile("conexant"));
  int theirs = ::open(emulator.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(theirs, 0);
  ASSERT_EQ(::flock(theirs, LOCK_EX | LOCK_NB), 0);
  ProbeRun run = Probe(emulator.SlavePath());
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(
      run.output.find("in use by " + modemline::ProcessName(::getpid()) + ", which has locked it"),
      std::string::npos)
      << run.output;
  EXPECT_TRUE(emulator.Commands().empty());
  ::close(theirs);
}

TEST(ModemProbe, TakesOverTheLockOfAProgramThatEnded) {
  modem::ModemEmulator emulator(modem::FindModemProfile("conexant"));
  std::string file = modemline::PortLock().FileFor(emulator.SlavePath());
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  {
    std::ofstream lock(file);
    if (!lock) GTEST_SKIP() << "no lock file can be made here: " << file;
    lock << "     " << ended << "\n";
  }
  ProbeRun run = Probe(emulator.SlavePath());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
