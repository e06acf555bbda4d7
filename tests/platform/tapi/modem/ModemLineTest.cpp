// A modem line opened by the test on the emulated modem of each family, driven as the
// telephony service drives it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "LineEventLog.h"
#include "ModemEmulator.h"
#include "SerialPort.h"
#include "TestSource.h"
#include "platform/tapi/Tapi.h"
#include "platform/tapi/modem/ModemProvider.h"
#include "platform/tapi/modem/ModemStartup.h"
#include "platform/wave/DeviceRegistry.h"

namespace modemline {
namespace {

using namespace std::chrono_literals;
using sipline::LineEvent;

class ModemLineTest : public ::testing::Test {
 protected:
  void Start(const std::string& profile = "conexant",
             std::map<std::string, std::string> keys = {}) {
    Start(modem::FindModemProfile(profile), std::move(keys));
  }
  void Start(const modem::ModemProfile& profile, std::map<std::string, std::string> keys = {},
             modem::EmulatorOptions options = {}) {
    emulator_ = std::make_unique<modem::ModemEmulator>(profile, options);
    events_ = std::make_unique<sipline::LineEventLog>();
    keys.emplace("type", "modem");
    keys.emplace("port", options.linkPath.empty() ? emulator_->SlavePath() : options.linkPath);
    line_ = MakeModemLine({"poll", keys});
    ASSERT_TRUE(line_);
    ASSERT_EQ(line_->Open(events_.get()), 0);
  }
  void TearDown() override {
    if (line_) line_->Close();
  }
  // Rings with `caller` until the line has reported a ring; the call's identifier.
  tapi::ProviderCallId Ring(const modem::CallerId& caller) {
    size_t offers = events_->Count(LineEvent::kOffered);
    size_t rings = events_->Count(LineEvent::kRinging);
    emulator_->Ring(8, caller);
    tapi::ProviderCallId call = events_->WaitForOffer(offers);
    EXPECT_TRUE(events_->WaitFor([&](const std::vector<LineEvent>& events) {
      return static_cast<size_t>(std::count_if(
                 events.begin(), events.end(),
                 [](const LineEvent& e) { return e.kind == LineEvent::kRinging; })) > rings;
    }));
    return call;
  }
  tapi::ProviderCallId Answered(const modem::CallerId& caller = {"5551234", "", "1218", "1832"}) {
    tapi::ProviderCallId call = Ring(caller);
    EXPECT_EQ(line_->Answer(call), 0);
    EXPECT_TRUE(events_->WaitForState(call, LINECALLSTATE_CONNECTED));
    return call;
  }
  std::unique_ptr<wave::Device> OpenDevice(tapi::ProviderCallId call) {
    std::optional<UINT> id = line_->WaveOutDevice(call);
    return id ? wave::CreateWaveOutDevice(*id) : nullptr;
  }
  // Plays a tone of `frames` on the call's device and checks that the modem played exactly
  // it, then silence, with nothing lost and no gap.
  void ExpectHeard(tapi::ProviderCallId call, std::size_t frames) {
    sipline::TestSource tone(frames);
    std::unique_ptr<wave::Device> device = OpenDevice(call);
    ASSERT_TRUE(device);
    device->Start(&tone);
    for (int i = 0; i < 500 && !tone.Drained(); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    device->Stop();
    ASSERT_TRUE(emulator_->WaitFor(
        [](const modem::VoiceModem& m) {
          return !m.Transmissions().empty() && m.Transmissions().back().finished;
        },
        5s));
    modem::Transmission sent = emulator_->Transmissions().back();
    EXPECT_EQ(sent.ending, "ETX");
    EXPECT_EQ(sent.overflowBytes, 0u);
    EXPECT_TRUE(sent.underruns.empty());
    std::vector<std::int16_t> heard = sent.Samples();
    ASSERT_GE(heard.size(), tone.Samples().size());
    int wrong = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
      std::int16_t expected = i < tone.Samples().size() ? tone.Samples()[i] : 0;
      wrong +=
          std::abs(heard[i] - expected) > modem::ConversionTolerance(sent.format.kind, expected);
    }
    EXPECT_EQ(wrong, 0) << "of " << heard.size() << " samples in " << sent.format.name;
  }
  bool WaitForIdle(tapi::ProviderCallId call) {
    return events_->WaitForState(call, LINECALLSTATE_IDLE, 10s);
  }
  // How often the modem has heard `command` so far.
  std::size_t Heard(const std::string& command) const {
    std::vector<std::string> texts = emulator_->CommandTexts();
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), command));
  }
  bool WaitForHeard(const std::string& command, std::size_t times) const {
    return emulator_->WaitFor([&](const modem::VoiceModem& m) {
      std::size_t seen = 0;
      for (const modem::CommandLine& line : m.Commands()) seen += line.text == command;
      return seen >= times;
    });
  }

  std::unique_ptr<modem::ModemEmulator> emulator_;
  std::unique_ptr<sipline::LineEventLog> events_;
  std::unique_ptr<tapi::LineProvider> line_;
};

TEST_F(ModemLineTest, EachFamilyAnswersWithTheCallerIdAndHearsThePromptInItsFormat) {
  for (const modem::ModemProfile& profile : modem::ModemProfiles()) {
    if (profile.name == "adpcm-only") continue;
    SCOPED_TRACE(profile.name);
    Start(profile.name);
    tapi::LineCapabilities caps = line_->Capabilities();
    EXPECT_EQ(caps.providerInfo.rfind("Voice modem ", 0), 0u) << caps.providerInfo;
    EXPECT_NE(caps.providerInfo.find(profile.model), std::string::npos) << caps.providerInfo;
    EXPECT_NE(caps.providerInfo.find(" on " + emulator_->SlavePath()), std::string::npos);

    tapi::ProviderCallId call = Answered({"5551234", "JOHN DOE", "1218", "1832"});
    EXPECT_EQ(line_->CallerID(call), "5551234");
    // The first ring waited for the caller ID; answering ended the ringing.
    EXPECT_EQ(events_->Count(LineEvent::kRinging), 1u);

    ExpectHeard(call, 4000);

    EXPECT_EQ(line_->Drop(call), 0);
    EXPECT_TRUE(WaitForIdle(call));
    EXPECT_FALSE(emulator_->OffHook());
    line_->Release(call);
    line_->Close();
  }
}

TEST_F(ModemLineTest, SoftwareFlowControlIsTheModemsToo) {
  Start("conexant", {{"flow", "xon/xoff"}, {"format", "linear16"}});
  EXPECT_TRUE(emulator_->WaitForCommand("AT+IFC=0,1", 1s));
  tapi::ProviderCallId call = Answered();
  ExpectHeard(call, 16000);
  EXPECT_TRUE(emulator_->Transmissions().back().softwareFlow);
  EXPECT_EQ(emulator_->Transmissions().back().format.kind, modem::SampleKind::kLinear16);
}

TEST_F(ModemLineTest, ALineListedBeforeItOpensNamesItsModem) {
  emulator_ = std::make_unique<modem::ModemEmulator>(modem::FindModemProfile("socketmodem"));
  events_ = std::make_unique<sipline::LineEventLog>();
  line_ = MakeModemLine({"poll", {{"type", "modem"}, {"port", emulator_->SlavePath()}}});
  EXPECT_EQ(line_->Capabilities().providerInfo,
            "Voice modem Multi-Tech Systems MT5600SMI on " + emulator_->SlavePath());
  EXPECT_EQ(line_->Open(events_.get()), 0);  // the port is free again
  std::unique_ptr<tapi::LineProvider> nowhere =
      MakeModemLine({"poll", {{"type", "modem"}, {"port", "/dev/no-such-modem"}}});
  EXPECT_EQ(nowhere->Capabilities().providerInfo,
            "Voice modem on /dev/no-such-modem (not present)");
}

TEST_F(ModemLineTest, AModemLeftWithEchoAndNumericResultsIsTakenOver) {
  emulator_ = std::make_unique<modem::ModemEmulator>(modem::FindModemProfile("usr"));
  {
    modem::SerialPort earlier(emulator_->SlavePath());
    ASSERT_EQ(earlier.Command("ATE1V0", "0\r"), "ATE1V0\r0\r");
  }
  events_ = std::make_unique<sipline::LineEventLog>();
  line_ = MakeModemLine({"poll", {{"type", "modem"}, {"port", emulator_->SlavePath()}}});
  ASSERT_EQ(line_->Open(events_.get()), 0);
  tapi::ProviderCallId call = Answered();
  EXPECT_EQ(line_->CallerID(call), "5551234");
}

TEST_F(ModemLineTest, OnePressIsOneKeyInEitherReportForm) {
  Start("socketmodem");
  tapi::ProviderCallId call = Answered();
  emulator_->Key('5', modem::DtmfForm::kSingle);
  emulator_->Key('#', modem::DtmfForm::kFramed, 400ms);
  ASSERT_TRUE(events_->WaitForKeys(call, 2));
  std::this_thread::sleep_for(500ms);  // the key is let go
  emulator_->Key('5', modem::DtmfForm::kFramed, 100ms);
  ASSERT_TRUE(events_->WaitForKeys(call, 3));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_->Keys(call), "5#5");
}

TEST_F(ModemLineTest, TheCallersEndDisconnectsThenIdles) {
  Start();
  for (char code : std::string("bdslLN")) {
    SCOPED_TRACE(code);
    tapi::ProviderCallId call = Answered();
    sipline::TestSource tone(80000);
    std::unique_ptr<wave::Device> device = OpenDevice(call);
    device->Start(&tone);
    ASSERT_TRUE(
        emulator_->WaitFor([](const modem::VoiceModem& m) { return m.Transmitting(); }, 5s));
    if (code == 'N') {
      emulator_->NoCarrier();
    } else {
      emulator_->LineCode(code);
    }
    ASSERT_TRUE(WaitForIdle(call));
    EXPECT_EQ(events_->States(call),
              (std::vector<DWORD>{LINECALLSTATE_CONNECTED, LINECALLSTATE_DISCONNECTED,
                                  LINECALLSTATE_IDLE}));
    EXPECT_TRUE(emulator_->WaitFor([](const modem::VoiceModem& m) { return !m.OffHook(); }, 5s));
    // The device still plays out, at the pace of the line, so its blocks come back.
    EXPECT_FALSE(tone.Drained());
    device->Stop();
    line_->Release(call);
  }
}

TEST_F(ModemLineTest, QuietOnTheLineIsNoHangUp) {
  Start();
  tapi::ProviderCallId call = Answered();
  // "Presumed end of message": the caller has stopped speaking, and listens.
  emulator_->LineCode('q');
  std::this_thread::sleep_for(300ms);
  emulator_->Key('4');
  ASSERT_TRUE(events_->WaitForKeys(call, 1));
  EXPECT_EQ(events_->States(call), (std::vector<DWORD>{LINECALLSTATE_CONNECTED}));
  EXPECT_TRUE(emulator_->OffHook());
}

TEST_F(ModemLineTest, ACallDroppedWhileItRingsIsIdleAndItsOtherRingsAreNoNewCall) {
  Start();
  tapi::ProviderCallId call = Ring({"5551234", "", "1218", "1832"});
  EXPECT_EQ(line_->Drop(call), 0);
  ASSERT_TRUE(WaitForIdle(call));
  EXPECT_EQ(events_->States(call), (std::vector<DWORD>{LINECALLSTATE_IDLE}));
  std::this_thread::sleep_for(2s);  // the rest of the rings
  EXPECT_EQ(events_->Count(LineEvent::kOffered), 1u);
  EXPECT_FALSE(emulator_->OffHook());
}

TEST_F(ModemLineTest, APrivateCallerHasNoCallerId) {
  Start("v253");
  tapi::ProviderCallId call = Answered({"P", "", "0101", "0000"});
  EXPECT_EQ(line_->CallerID(call), "");
}

TEST_F(ModemLineTest, NoiseSplitPairsAndStrayResultsDoNotDisturbTheCall) {
  Start("usr");
  tapi::ProviderCallId call = Answered();
  sipline::TestSource tone(8000);
  std::unique_ptr<wave::Device> device = OpenDevice(call);
  device->Start(&tone);
  ASSERT_TRUE(emulator_->WaitFor([](const modem::VoiceModem& m) { return m.Transmitting(); }, 5s));
  emulator_->Inject("\x01\xfe garbage\r\n\r\nOK\r\nVCON\r\n" + std::string(400, 'z'));
  emulator_->InjectSplit(
      "\x10"
      "7");
  ASSERT_TRUE(events_->WaitForKeys(call, 1));
  EXPECT_EQ(events_->Keys(call), "7");
  for (int i = 0; i < 200 && !tone.Drained(); ++i) std::this_thread::sleep_for(10ms);
  device->Stop();
  EXPECT_TRUE(emulator_->Transmitting() || !emulator_->Transmissions().empty());
  EXPECT_EQ(events_->States(call), (std::vector<DWORD>{LINECALLSTATE_CONNECTED}));
  EXPECT_EQ(line_->Drop(call), 0);
  EXPECT_TRUE(WaitForIdle(call));
}

TEST_F(ModemLineTest, ALostCarrierEndsTheCallAndTheLineTakesTheNext) {
  Start();
  tapi::ProviderCallId call = Answered();
  emulator_->DropCarrier();
  ASSERT_TRUE(WaitForIdle(call));
  EXPECT_EQ(events_->Count(LineEvent::kClosed), 0u);
  line_->Release(call);
  tapi::ProviderCallId next = Answered();
  EXPECT_NE(next, call);
}

TEST_F(ModemLineTest, AnUnpluggedModemEndsTheCallAndTheLineWaitsForIt) {
  Start();
  tapi::ProviderCallId call = Answered();
  emulator_->Unplug();
  ASSERT_TRUE(WaitForIdle(call));
  EXPECT_EQ(events_->States(call),
            (std::vector<DWORD>{LINECALLSTATE_CONNECTED, LINECALLSTATE_DISCONNECTED,
                                LINECALLSTATE_IDLE}));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(events_->Count(LineEvent::kClosed), 0u);
  // Close does not wait for a modem that is not there.
  auto closing = std::chrono::steady_clock::now();
  line_->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
}

TEST_F(ModemLineTest, AModemPluggedInAgainIsSetUpAnewAndTakesCalls) {
  char folder[] = "/tmp/modem-line-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  modem::EmulatorOptions options;
  options.linkPath = std::string(folder) + "/usb-modem";  // as in /dev/serial/by-id
  Start(modem::FindModemProfile("conexant"), {}, options);
  tapi::ProviderCallId call = Answered();
  emulator_->Unplug();
  ASSERT_TRUE(WaitForIdle(call));
  std::this_thread::sleep_for(1500ms);  // the line looks for it in vain
  std::size_t setUps = Heard("AT+FCLASS=8");
  std::size_t onHooks = Heard("AT+VLS=0");
  // Back in its power-on state: no voice class, no caller ID.
  emulator_->Plug();
  ASSERT_TRUE(WaitForHeard("AT+VLS=0", onHooks + 1));
  EXPECT_EQ(Heard("AT+FCLASS=8"), setUps + 1);
  EXPECT_EQ(Heard("AT+VCID=1"), setUps + 1);
  tapi::ProviderCallId next = Answered({"5550003", "", "1218", "1832"});
  EXPECT_EQ(line_->CallerID(next), "5550003");
  ExpectHeard(next, 4000);
  EXPECT_EQ(events_->Count(LineEvent::kClosed), 0u);
  line_->Close();
  std::filesystem::remove_all(folder);
}

TEST_F(ModemLineTest, ClosingTheLineLeavesTheModemOutOfVoice) {
  for (bool inCall : {false, true}) {
    SCOPED_TRACE(inCall ? "in a call" : "idle");
    Start();
    if (inCall) Answered();
    line_->Close();
    EXPECT_TRUE(emulator_->WaitFor(
        [](const modem::VoiceModem& m) {
          return m.VoiceClass() == 0 && m.CallerIdMode() == 0 && !m.OffHook();
        },
        2s));
  }
}

TEST_F(ModemLineTest, ALineOpenedAgainGivesASlowModemItsTime) {
  Start();
  line_->Close();
  emulator_->SlowAt("ATZ", 800ms);  // as a real modem's reset may take
  EXPECT_EQ(line_->Open(events_.get()), 0);
  tapi::ProviderCallId call = Answered();
  EXPECT_EQ(line_->CallerID(call), "5551234");
}

TEST_F(ModemLineTest, ARingWhileTheModemHangsUpIsTheNextCallerWithCallerId) {
  Start();
  tapi::ProviderCallId first = Answered();
  std::size_t onHooks = Heard("AT+VLS=0");
  emulator_->SlowAt("AT+VLS=0", 1500ms);
  size_t offers = events_->Count(LineEvent::kOffered);
  EXPECT_EQ(line_->Drop(first), 0);
  ASSERT_TRUE(WaitForHeard("AT+VLS=0", onHooks + 1));
  // On-hook at once, its OK still to come: the next caller's ring and caller ID before it.
  emulator_->Ring(8, {"5550002", "", "1218", "1832"});
  ASSERT_TRUE(WaitForIdle(first));
  tapi::ProviderCallId next = events_->WaitForOffer(offers);
  ASSERT_NE(next, 0u);
  ASSERT_TRUE(events_->WaitFor([&](const std::vector<LineEvent>& events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind == LineEvent::kOffered && events[i].call == next) {
        return std::any_of(events.begin() + static_cast<long>(i), events.end(),
                           [](const LineEvent& e) { return e.kind == LineEvent::kRinging; });
      }
    }
    return false;
  }));
  EXPECT_EQ(line_->CallerID(next), "5550002");
  std::vector<LineEvent> events = events_->Events();
  auto idle = std::find_if(events.begin(), events.end(), [&](const LineEvent& e) {
    return e.kind == LineEvent::kState && e.call == first && e.state == LINECALLSTATE_IDLE;
  });
  auto offered = std::find_if(events.begin(), events.end(), [&](const LineEvent& e) {
    return e.kind == LineEvent::kOffered && e.call == next;
  });
  EXPECT_LT(idle - events.begin(), offered - events.begin());  // one call after the other
}

TEST_F(ModemLineTest, AModemThatSendsTheWholeCallerIdMessageGivesNumberOrName) {
  modem::ModemProfile profile = modem::FindModemProfile("conexant");
  profile.callerId = modem::CallerIdStyle::kMessage;
  Start(profile);
  struct Case {
    modem::CallerId caller;
    std::string callerId;
  };
  const Case cases[] = {{{"5551234", "JOHN DOE", "1218", "1832"}, "5551234"},
                        {{"", "JOHN DOE", "1218", "1832"}, "JOHN DOE"},
                        {{"O", "JANE", "1218", "1832"}, ""},
                        {{"P", "P", "1218", "1832"}, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller.number + "/" + c.caller.name);
    tapi::ProviderCallId call = Answered(c.caller);
    EXPECT_EQ(line_->CallerID(call), c.callerId);
    EXPECT_EQ(line_->Drop(call), 0);
    ASSERT_TRUE(WaitForIdle(call));
    line_->Release(call);
  }
}

TEST_F(ModemLineTest, AFormatTheModemRefusesGivesWayToTheNextItLists) {
  struct Case {
    std::vector<std::string> refused;
    modem::SampleKind sent;
  };
  const Case cases[] = {
      {{"AT+VSM=131,8000", "AT+VSM=131,8000,0,0"}, modem::SampleKind::kALaw},
      {{"AT+VSM=131,8000", "AT+VSM=131,8000,0,0", "AT+VSM=132,8000", "AT+VSM=132,8000,0,0"},
       modem::SampleKind::kLinear16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused.size());
    emulator_ = std::make_unique<modem::ModemEmulator>(modem::FindModemProfile("conexant"));
    for (const std::string& command : c.refused) emulator_->Refuse(command);
    events_ = std::make_unique<sipline::LineEventLog>();
    line_ = MakeModemLine({"poll", {{"type", "modem"}, {"port", emulator_->SlavePath()}}});
    ASSERT_EQ(line_->Open(events_.get()), 0);
    tapi::ProviderCallId call = Answered();
    ExpectHeard(call, 4000);
    EXPECT_EQ(emulator_->Transmissions().back().format.kind, c.sent);
    line_->Close();
  }
  // A modem that refuses every format it lists cannot carry the line.
  modem::ModemEmulator emulator(modem::FindModemProfile("socketmodem"));
  for (const char* command :
       {"AT+VSM=1,8000", "AT+VSM=1,8000,0,0", "AT+VSM=130,8000", "AT+VSM=130,8000,0,0"}) {
    emulator.Refuse(command);
  }
  ModemLineConfig config;
  config.port = emulator.SlavePath();
  SerialPort port;
  std::string error;
  ASSERT_EQ(port.Open(config.port, config.speed, config.flow, &error), 0) << error;
  ModemTalk talk(port, [](const ModemInput&) {});
  EXPECT_FALSE(StartModem(talk, config, &error));
  EXPECT_NE(error.find("refuses every sample format it lists for this line (AT+VSM=1,8000, "
                       "AT+VSM=130,8000)"),
            std::string::npos)
      << error;
}

TEST_F(ModemLineTest, AModemWithoutAFormatToSendFailsItsLine) {
  emulator_ = std::make_unique<modem::ModemEmulator>(modem::FindModemProfile("adpcm-only"));
  events_ = std::make_unique<sipline::LineEventLog>();
  line_ = MakeModemLine({"poll", {{"type", "modem"}, {"port", emulator_->SlavePath()}}});
  EXPECT_EQ(line_->Open(events_.get()), LINEERR_NODEVICE);
  // Nor does a line that asks for a format its modem lacks open.
  emulator_ = std::make_unique<modem::ModemEmulator>(modem::FindModemProfile("socketmodem"));
  line_ = MakeModemLine(
      {"poll", {{"type", "modem"}, {"port", emulator_->SlavePath()}, {"format", "ulaw"}}});
  EXPECT_EQ(line_->Open(events_.get()), LINEERR_NODEVICE);
}

TEST_F(ModemLineTest, APortWithoutAModemFailsItsLine) {
  events_ = std::make_unique<sipline::LineEventLog>();
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  for (const std::string& port : {std::string(name), std::string("/dev/no-such-modem")}) {
    line_ = MakeModemLine({"poll", {{"type", "modem"}, {"port", port}}});
    ASSERT_TRUE(line_);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(line_->Open(events_.get()), LINEERR_NODEVICE) << port;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  }
  ::close(master);
  ::close(slave);
}

TEST_F(ModemLineTest, APortAnotherProgramHasLockedIsLeftAlone) {
  emulator_ = std::make_unique<modem::ModemEmulator>(modem::FindModemProfile("conexant"));
  events_ = std::make_unique<sipline::LineEventLog>();
  line_ = MakeModemLine({"poll", {{"type", "modem"}, {"port", emulator_->SlavePath()}}});
  int theirs = ::open(emulator_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(theirs, 0);
  ASSERT_EQ(::flock(theirs, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(line_->Open(events_.get()), LINEERR_NODEVICE);
  EXPECT_TRUE(emulator_->Commands().empty());
  ::close(theirs);
  EXPECT_EQ(line_->Open(events_.get()), 0);
}

TEST_F(ModemLineTest, AModemThatStopsAnsweringIsNotSaidToRefuse) {
  for (std::string command : {"ATZ", "AT+IFC=2,2", "AT+FCLASS=8", "AT+VSM=?", "AT+VSM=131,8000"}) {
    modem::ModemEmulator emulator(modem::FindModemProfile("conexant"));
    emulator.HangAt(command);
    ModemLineConfig config;
    config.port = emulator.SlavePath();
    SerialPort port;
    std::string error;
    ASSERT_EQ(port.Open(config.port, config.speed, config.flow, &error), 0) << error;
    ModemTalk talk(port, [](const ModemInput&) {});
    EXPECT_FALSE(StartModem(talk, config, &error));
    EXPECT_NE(error.find("the modem stopped answering (no reply to " + command + ")"),
              std::string::npos)
        << error;
  }
}

}  // namespace
}  // namespace modemline
