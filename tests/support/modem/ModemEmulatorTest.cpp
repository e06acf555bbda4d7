// The emulator driven as a modem driver drives a modem: AT commands over the pty.
#include "ModemEmulator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "SerialPort.h"

namespace modem {
namespace {

using namespace std::chrono_literals;

class ModemEmulatorTest : public ::testing::Test {
 protected:
  void Start(const std::string& profile = "conexant", EmulatorOptions options = {}) {
    emulator_ = std::make_unique<ModemEmulator>(FindModemProfile(profile), options);
    port_ = std::make_unique<SerialPort>(emulator_->SlavePath());
  }
  // Reset, no echo, voice class and caller ID, as a driver starts.
  void VoiceMode(int callerId = 1) {
    ASSERT_NE(port_->Command("ATZ").find("OK"), std::string::npos);
    ASSERT_EQ(port_->Command("ATE0"), "ATE0\r\r\nOK\r\n");
    ASSERT_EQ(port_->Command("AT+FCLASS=8;+VCID=" + std::to_string(callerId)), "\r\nOK\r\n");
  }
  void Answer() {
    const ModemProfile& profile = emulator_->Profile();
    emulator_->Ring(3, {"5551234", "", "1218", "1832"});
    ASSERT_NE(port_->ReadUntil("RING"), "");
    ASSERT_EQ(port_->Command(profile.answerCommand, "\r\n" + profile.offHookResult + "\r\n"),
              "\r\n" + profile.offHookResult + "\r\n");
    ASSERT_TRUE(emulator_->OffHook());
  }
  std::unique_ptr<ModemEmulator> emulator_;
  std::unique_ptr<SerialPort> port_;
};

TEST_F(ModemEmulatorTest, EachProfileListsItsFormatsAndIdentifiesItself) {
  for (const ModemProfile& profile : ModemProfiles()) {
    SCOPED_TRACE(profile.name);
    Start(profile.name);
    VoiceMode();
    std::string expected;
    for (const std::string& line : FormatListing(profile)) expected += "\r\n" + line + "\r\n";
    EXPECT_EQ(port_->Command("AT+VSM=?"), expected + "\r\nOK\r\n");
    EXPECT_EQ(port_->Command("AT+FMM?"), "\r\n" + profile.model + "\r\n\r\nOK\r\n");
    EXPECT_EQ(port_->Command("ATI3"), "\r\n" + profile.model + "\r\n\r\nOK\r\n");
    const VoiceFormat& last = profile.formats.back();
    EXPECT_EQ(port_->Command("AT+VSM=" + std::to_string(last.code) + "," +
                             std::to_string(profile.rates.back())),
              "\r\nOK\r\n");
    EXPECT_EQ(port_->Command("AT+VSM=999,8000", "\r\nERROR\r\n"), "\r\nERROR\r\n");
  }
  EXPECT_EQ(FormatListing(FindModemProfile("socketmodem")).front(),
            "1,\"UNSIGNED PCM\",8,0,8000,0,0");
  EXPECT_EQ(FormatListing(FindModemProfile("conexant"))[4], "131,\"ULAW\",8,0,(7200,8000),(0),(0)");
}

TEST_F(ModemEmulatorTest, CommandsAreEchoedAnsweredAndKeptInTheTranscript) {
  Start();
  EXPECT_EQ(port_->Command("AT"), "AT\r\r\nOK\r\n");  // echo is on after power-up
  EXPECT_EQ(port_->Command("ATV0E0", "0\r"), "ATV0E0\r0\r");
  EXPECT_EQ(port_->Command("ATV1"), "\r\nOK\r\n");
  // Voice commands want voice class; unknown commands and dialling fail.
  EXPECT_EQ(port_->Command("AT+VSM=?", "\r\nERROR\r\n"), "\r\nERROR\r\n");
  EXPECT_EQ(port_->Command("AT+XYZ=1", "\r\nERROR\r\n"), "\r\nERROR\r\n");
  EXPECT_EQ(port_->Command("ATS0=0&K3+IFC=2,2"), "\r\nOK\r\n");
  // Line noise before "AT" does not stop the command.
  EXPECT_EQ(port_->Command("\x01garbage AT+FCLASS=8"), "\r\nOK\r\n");
  EXPECT_EQ(port_->Command("AT+FCLASS?"), "\r\n8\r\n\r\nOK\r\n");
  std::vector<std::string> expected = {"AT",          "ATV0E0",    "ATV1",
                                       "AT+VSM=?",    "AT+XYZ=1",  "ATS0=0&K3+IFC=2,2",
                                       "AT+FCLASS=8", "AT+FCLASS?"};
  EXPECT_EQ(emulator_->CommandTexts(), expected);
}

TEST_F(ModemEmulatorTest, RingsCarryCallerIdInTheFormsModemsSend) {
  struct Case {
    std::string profile;
    int mode;
    CallerId caller;
    std::string report;  // between the first and the second RING
  };
  const std::vector<Case> cases = {
      {"conexant",
       1,
       {"5551234", "", "1218", "1832"},
       "\r\nDATE = 1218\r\nTIME = 1832\r\nNMBR = 5551234\r\n"},
      {"usr",
       1,
       {"8475550001", "U.S.ROBOTICS", "1015", "2038"},
       "\r\nDATE = 1015\r\nTIME = 2038\r\nNMBR = 8475550001\r\nNAME = U.S.ROBOTICS\r\n"},
      {"v253", 1, {"P", "", "0101", "0000"}, "\r\nDATE=0101\r\nTIME=0000\r\nNMBR=P\r\n"},
      {"conexant",
       1,
       {"O", "O", "0101", "0000"},
       "\r\nDATE = 0101\r\nTIME = 0000\r\nNMBR = O\r\nNAME = O\r\n"},
      // 80, length, date-time 01 08 "01010000", number 02 03 "555", checksum.
      {"conexant", 2, {"555", "", "0101", "0000"}, "\r\n800F01083031303130303030020335353542\r\n"},
      {"conexant", 0, {"5551234", "", "1218", "1832"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile + " " + c.caller.number + " mode " + std::to_string(c.mode));
    Start(c.profile, {2048, 300ms, ""});
    VoiceMode(c.mode);
    emulator_->Ring(2, c.caller);
    std::string rings = port_->ReadFor(800ms);
    EXPECT_EQ(rings, "\r\nRING\r\n" + c.report + "\r\nRING\r\n");
  }
}

TEST_F(ModemEmulatorTest, VoiceTransmitRecordsTheUnshieldedDataAndEndsAfterPlayingIt) {
  for (const std::string profile : {"conexant", "usr"}) {
    SCOPED_TRACE(profile);
    Start(profile);
    VoiceMode();
    ASSERT_EQ(port_->Command("AT+VSM=131,8000"), "\r\nOK\r\n");
    Answer();
    ASSERT_EQ(port_->Command("AT+VTX", "\r\nCONNECT\r\n"), "\r\nCONNECT\r\n");
    // 800 bytes of mu-law, 0.1 s: a DLE in the data is doubled, and the pair is split
    // across two writes once.
    std::vector<std::uint8_t> payload;
    for (int i = 0; i < 800; ++i) payload.push_back(static_cast<std::uint8_t>(i % 251));
    std::string shielded;
    for (std::uint8_t byte : payload) {
      shielded += static_cast<char>(byte);
      if (byte == kDle) shielded += kDle;
    }
    std::size_t split = shielded.rfind(kDle);  // between the two DLEs of a pair
    auto started = Clock::now();
    ASSERT_TRUE(port_->Write(shielded.substr(0, split)));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(port_->Write(shielded.substr(split) + Shielded(kEtx)));
    std::string result = "\r\n" + emulator_->Profile().offHookResult + "\r\n";
    EXPECT_EQ(port_->ReadUntil(result), result);
    EXPECT_GE(Clock::now() - started, 90ms);  // not before the modem has played it
    std::vector<Transmission> sent = emulator_->Transmissions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, payload);
    EXPECT_EQ(sent[0].format.kind, SampleKind::kMuLaw);
    EXPECT_EQ(sent[0].ending, "ETX");
    EXPECT_EQ(sent[0].overflowBytes, 0u);
    EXPECT_TRUE(sent[0].underruns.empty());
    EXPECT_EQ(port_->Command("AT+VLS=0"), "\r\nOK\r\n");
    EXPECT_FALSE(emulator_->OffHook());
  }
}

TEST_F(ModemEmulatorTest, TheSmallBufferOverflowsAndRunsDry) {
  Start("conexant", {1000, 400ms, ""});
  VoiceMode();
  Answer();
  ASSERT_EQ(port_->Command("AT+VTX", "\r\nCONNECT\r\n"), "\r\nCONNECT\r\n");
  ASSERT_TRUE(port_->Write(std::string(1500, 'x')));  // 500 bytes too many at once
  std::this_thread::sleep_for(300ms);                 // 1000 bytes play in 125 ms
  ASSERT_TRUE(port_->Write(std::string(100, 'y') + Shielded(kEtx)));
  EXPECT_NE(port_->ReadUntil("OK"), "");
  std::vector<Transmission> sent = emulator_->Transmissions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_GE(sent[0].overflowBytes, 400u);
  ASSERT_EQ(sent[0].underruns.size(), 1u);
  EXPECT_GE(sent[0].underruns[0].length, 100ms);
  EXPECT_EQ(sent[0].bytes.size(), 1600 - sent[0].overflowBytes);
}

TEST_F(ModemEmulatorTest, SoftwareFlowControlStopsAndRestartsTheComputer) {
  Start("conexant", {1000, 400ms, ""});
  VoiceMode();
  ASSERT_EQ(port_->Command("AT+IFC=1,1"), "\r\nOK\r\n");
  Answer();
  ASSERT_EQ(port_->Command("AT+VTX", "\r\nCONNECT\r\n"), "\r\nCONNECT\r\n");
  ASSERT_TRUE(port_->Write(std::string(900, 'x')));
  EXPECT_EQ(port_->ReadUntil(std::string(1, kXoff), 1s), std::string(1, kXoff));
  EXPECT_EQ(port_->ReadUntil(std::string(1, kXon), 1s), std::string(1, kXon));
  ASSERT_TRUE(port_->Write(Shielded(kEtx)));
  EXPECT_NE(port_->ReadUntil("OK"), "");
  ASSERT_EQ(emulator_->Transmissions().size(), 1u);
  EXPECT_EQ(emulator_->Transmissions()[0].flowStops, 1);
}

TEST_F(ModemEmulatorTest, KeysAndLineCodesArriveShieldedWhileOffHook) {
  Start("socketmodem");
  VoiceMode();
  emulator_->Key('5');  // on-hook: nobody is there to press it
  Answer();
  emulator_->Key('5', DtmfForm::kSingle);
  EXPECT_EQ(port_->ReadUntil("\x10"
                             "5",
                             1s),
            "\x10"
            "5");
  emulator_->Key('#', DtmfForm::kFramed, 300ms);
  std::string framed = port_->ReadUntil("\x10~", 1s);
  EXPECT_EQ(framed, "\x10/\x10#\x10#\x10#\x10#\x10#\x10~");
  for (char code : {'b', 'd', 's', 'q'}) {
    emulator_->LineCode(code);
    EXPECT_EQ(port_->ReadUntil(Shielded(code), 1s), Shielded(code));
  }
  emulator_->NoCarrier();
  EXPECT_EQ(port_->ReadUntil("NO CARRIER\r\n", 1s), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(emulator_->OffHook());
}

TEST_F(ModemEmulatorTest, NoCarrierEndsATransmission) {
  Start();
  VoiceMode();
  Answer();
  ASSERT_EQ(port_->Command("AT+VTX", "\r\nCONNECT\r\n"), "\r\nCONNECT\r\n");
  ASSERT_TRUE(port_->Write(std::string(100, 'x')));
  std::this_thread::sleep_for(50ms);
  emulator_->NoCarrier();
  EXPECT_NE(port_->ReadUntil("NO CARRIER"), "");
  ASSERT_EQ(emulator_->Transmissions().size(), 1u);
  EXPECT_EQ(emulator_->Transmissions()[0].ending, "NO CARRIER");
  EXPECT_EQ(port_->Command("AT"), "\r\nOK\r\n");  // back in command mode
}

TEST_F(ModemEmulatorTest, InjectedBytesCanArriveOneReadEach) {
  Start();
  emulator_->InjectSplit(Shielded('5'), 60ms);
  std::string first = port_->ReadFor(30ms);
  EXPECT_EQ(first + port_->ReadFor(100ms), Shielded('5'));
  EXPECT_EQ(first, std::string(1, kDle));
}

TEST_F(ModemEmulatorTest, UnpluggedThePortHangsUpAndFailsWrites) {
  Start();
  VoiceMode();
  emulator_->Unplug();
  EXPECT_TRUE(port_->Hung());
  port_->ReadFor(50ms);
  EXPECT_TRUE(port_->LastError() == EIO || port_->LastError() == -1) << port_->LastError();
  EXPECT_FALSE(port_->Write("AT\r"));
  EXPECT_EQ(port_->LastError(), EIO);
  // Whether the path opens again is not asked: another pty may take its number at once.
}

TEST_F(ModemEmulatorTest, PluggedInAgainItIsInItsPowerOnStateBehindTheSameLink) {
  char folder[] = "/tmp/modem-emulator-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  EmulatorOptions options;
  options.linkPath = std::string(folder) + "/usb-modem";
  Start("conexant", options);
  port_ = std::make_unique<SerialPort>(options.linkPath);
  VoiceMode();
  emulator_->Unplug();
  EXPECT_FALSE(std::filesystem::exists(options.linkPath));
  emulator_->Plug();
  SerialPort again(options.linkPath);
  ASSERT_GE(again.Fd(), 0);
  EXPECT_EQ(again.Command("AT+FCLASS?"), "AT+FCLASS?\r\r\n0\r\n\r\nOK\r\n");  // echo on, class 0
  EXPECT_EQ(emulator_->CommandTexts().front(), "ATZ");  // the transcript goes on
  emulator_.reset();
  EXPECT_FALSE(std::filesystem::exists(options.linkPath));
  std::filesystem::remove_all(folder);
}

TEST_F(ModemEmulatorTest, ARefusedCommandIsAnErrorAndASlowOnesResultComesLate) {
  Start();
  VoiceMode();
  emulator_->Refuse("AT+VSM=131,8000");
  EXPECT_EQ(port_->Command("AT+VSM=131,8000", "\r\nERROR\r\n"), "\r\nERROR\r\n");
  EXPECT_EQ(port_->Command("AT+VSM=132,8000"), "\r\nOK\r\n");
  emulator_->SlowAt("AT+VLS=1", 300ms);
  ASSERT_TRUE(port_->Write("AT+VLS=1\r"));
  EXPECT_EQ(port_->ReadFor(150ms), "");
  EXPECT_TRUE(emulator_->OffHook());  // carried out at once
  EXPECT_EQ(port_->ReadUntil("OK\r\n", 1s), "\r\nOK\r\n");
}

TEST_F(ModemEmulatorTest, ALostCarrierHangsUpThePortWhichOpensAgain) {
  Start();
  VoiceMode();
  Answer();
  if (!emulator_->DropCarrier()) GTEST_SKIP() << "hanging up a tty needs CAP_SYS_ADMIN";
  EXPECT_TRUE(port_->Hung());
  EXPECT_FALSE(emulator_->OffHook());
  SerialPort again(emulator_->SlavePath());
  ASSERT_GE(again.Fd(), 0);
  EXPECT_EQ(again.Command("AT"), "\r\nOK\r\n");
}

}  // namespace
}  // namespace modem
