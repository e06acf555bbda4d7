// The caller hangs up, the line is lost, the modem is unplugged or cannot play a poll:
// Quorvane ends the call or the line and carries on, never spinning on a dead port.
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "ModemPoll.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

struct HangUp {
  std::string name;
  // False when the emulator cannot make this hang-up here.
  std::function<bool(modem::ModemEmulator&)> send;
};

const std::vector<HangUp>& HangUps() {
  auto code = [](char shielded) {
    return [shielded](modem::ModemEmulator& m) {
      m.LineCode(shielded);
      return true;
    };
  };
  static const std::vector<HangUp> hangUps = {
      {"busy tone", code('b')},
      {"dial tone", code('d')},
      {"silence", code('s')},
      {"loop current interrupted", code('l')},
      {"polarity reversed", code('L')},
      {"NO CARRIER",
       [](auto& m) {
         m.NoCarrier();
         return true;
       }},
      {"carrier lost", [](auto& m) { return m.DropCarrier(); }},
  };
  return hangUps;
}

// NO CARRIER stands in for a hang-up the emulator cannot make here.
void HangUpOrNoCarrier(const HangUp& hangUp, modem::ModemEmulator& modem) {
  if (hangUp.send(modem)) return;
  std::fprintf(stderr, "%s: left out, hanging up a tty needs CAP_SYS_ADMIN\n", hangUp.name.c_str());
  modem.NoCarrier();
}

// Processor time the process used, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stol(field);
    if (i == 15) system = std::stol(field);
  }
  return user + system;
}

TEST_F(ModemPollTest, EachHangUpDuringTheGreetingEndsTheCall) {
  greeting_ = Sweep(2.0, 300, 1200, 9000);
  Start("conexant");
  int calls = 0;
  for (const HangUp& hangUp : HangUps()) {
    SCOPED_TRACE(hangUp.name);
    ASSERT_TRUE(Call({"5551234", "", "1218", "1832"})) << Diagnostics();
    ++calls;
    ASSERT_TRUE(modem_->WaitFor([](const modem::VoiceModem& modem) {
      return modem.Current().bytes.size() > 1000;
    })) << Diagnostics();
    HangUpOrNoCarrier(hangUp, *modem_);
    EXPECT_TRUE(WaitForCount("Call disconnected.", calls)) << Diagnostics();
    EXPECT_TRUE(WaitForHangUp()) << Diagnostics();
  }
  EXPECT_EQ(quorvane_->Pool(), "");
  EXPECT_EQ(Count("Line closed."), 0) << Diagnostics();
}

TEST_F(ModemPollTest, EachHangUpDuringTheGoodbyeKeepsTheVote) {
  goodbye_ = Sweep(2.0, 2500, 1500, 9000);
  Start("socketmodem");
  int calls = 0;
  std::string pool;
  for (const HangUp& hangUp : HangUps()) {
    SCOPED_TRACE(hangUp.name);
    ASSERT_TRUE(Call({"5551234", "", "1218", "1832"})) << Diagnostics();
    ++calls;
    ASSERT_TRUE(WaitForGreeting()) << Diagnostics();
    modem_->Key('0');
    ASSERT_TRUE(WaitForCount("Playing GoodBye.", calls)) << Diagnostics();
    std::this_thread::sleep_for(300ms);  // into the goodbye
    HangUpOrNoCarrier(hangUp, *modem_);
    EXPECT_TRUE(WaitForCount("Call disconnected.", calls)) << Diagnostics();
    EXPECT_TRUE(WaitForHangUp()) << Diagnostics();
    pool += "5551234,0\r\n";
    EXPECT_EQ(quorvane_->Pool(), pool);
  }
}

TEST_F(ModemPollTest, UnpluggedMidCallTheLineWaitsIdlyAndAnswersOncePluggedInAgain) {
  greeting_ = Sweep(2.0, 300, 1200, 9000);
  modem::EmulatorOptions options;
  options.linkPath = folder_.File("usb-modem");  // as in /dev/serial/by-id
  Start("conexant", "", options);
  ASSERT_TRUE(Call({"5551234", "", "1218", "1832"})) << Diagnostics();
  ASSERT_TRUE(modem_->WaitFor([](const modem::VoiceModem& modem) {
    return modem.Current().bytes.size() > 1000;
  })) << Diagnostics();
  modem_->Unplug();
  EXPECT_TRUE(quorvane_->WaitForLine("Call disconnected.")) << Diagnostics();
  EXPECT_TRUE(quorvane_->WaitForError(options.linkPath + " has gone")) << Diagnostics();
  // The call's player runs out as after any hang-up; then a second of a missing port may
  // cost next to nothing.
  EXPECT_TRUE(WaitForCount("Call closed.", 1)) << Diagnostics();
  std::this_thread::sleep_for(1s);
  long before = CpuTicks(quorvane_->Pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LE(CpuTicks(quorvane_->Pid()) - before, 10) << "ticks of 1/100 s in one second";

  // Back in its power-on state, as a modem plugged in again is.
  modem_->Plug();
  EXPECT_TRUE(quorvane_->WaitForError(options.linkPath + " is back")) << Diagnostics();
  ASSERT_TRUE(modem_->WaitFor([](const modem::VoiceModem& modem) {
    return modem.VoiceClass() == 8 && modem.CallerIdMode() != 0;
  })) << Diagnostics();
  ASSERT_TRUE(Call({"5550123", "", "1218", "1832"})) << Diagnostics();
  ASSERT_TRUE(WaitForGreeting()) << Diagnostics();
  modem_->Key('2');
  ASSERT_TRUE(WaitForHangUp()) << Diagnostics();
  EXPECT_EQ(quorvane_->Pool(), "5550123,2\r\n");
  EXPECT_EQ(Count("Line closed."), 0) << Diagnostics();
}

// A modem whose firmware hangs in the middle of a call.
class ModemStallTest : public ModemPollTest {
 protected:
  void StallAt(const std::string& command, const std::string& error) {
    Start("conexant");
    modem_->HangAt(command);
    ASSERT_TRUE(Call({"5551234", "", "1218", "1832"})) << Diagnostics();
    ASSERT_TRUE(modem_->WaitForCommand("AT+VTX")) << Diagnostics();
    modem_->Key('1');
    EXPECT_TRUE(WaitForCount("Call closed.", 1, 20s)) << Diagnostics();
    EXPECT_TRUE(quorvane_->WaitForError(error, 20s)) << Diagnostics();
  }
};

TEST_F(ModemStallTest, NoAnswerToTransmitIsNamedAndTheCallStillEnds) {
  StallAt("AT+VTX", "the modem does not answer (AT+VTX)");
}

TEST_F(ModemStallTest, NoAnswerToHangingUpIsNamed) {
  StallAt("AT+VLS=0", "the modem does not hang up (AT+VLS=0, ATH)");
}

TEST_F(ModemPollTest, AModemWithoutAUsableFormatFailsItsLineWithAClearMessage) {
  modem_ = std::make_unique<modem::ModemEmulator>(modem::FindModemProfile("adpcm-only"));
  PollSetup setup;
  setup.linesIni = "[voice modem]\ntype=modem\nport=" + modem_->SlavePath() + "\n";
  setup.greeting = greeting_;
  setup.goodbye = goodbye_;
  quorvane_ = std::make_unique<QuorvaneConsole>(folder_, setup);
  EXPECT_TRUE(quorvane_->WaitForError("AT+VSM=?")) << Diagnostics();
  EXPECT_TRUE(modem_->WaitForCommand("AT+VSM=?"));
  EXPECT_TRUE(quorvane_->WaitForLine("Error opening line.")) << Diagnostics();
  // A line that will not open ends the console, for a service manager to restart it.
  EXPECT_EQ(quorvane_->Wait(std::chrono::seconds(10)), 1) << Diagnostics();
  quorvane_.reset();
}

}  // namespace
}  // namespace e2e
