// Telephone polls on a voice modem: the emulator rings with caller ID, Quorvane answers,
// plays its prompts in the modem's sample format and takes the keys.
#include <filesystem>
#include <functional>

#include "Dle.h"
#include "ModemPoll.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using modem::CallerId;

TEST_F(ModemPollTest, AVoteIsPooledWithTheCallerIdAndThePromptsPlayWhole) {
  // Longer than one player block (55,120 bytes), so that the greeting crosses a boundary.
  greeting_ = Sweep(4.0, 300, 1200, 9000);
  Start("conexant");
  ASSERT_TRUE(Call({"5551234", "", "1218", "1832"})) << Diagnostics();
  ASSERT_TRUE(WaitForGreeting()) << Diagnostics();
  modem_->Key('2');
  ASSERT_TRUE(quorvane_->WaitForLine("Call closed.")) << Diagnostics();
  ASSERT_TRUE(WaitForHangUp()) << Diagnostics();
  EXPECT_EQ(quorvane_->Pool(), "5551234,2\r\n");

  std::vector<modem::Transmission> sent = modem_->Transmissions();
  ASSERT_GE(sent.size(), 1u) << Diagnostics();
  modem::SampleKind kind = sent[0].format.kind;
  EXPECT_EQ(kind, modem::SampleKind::kMuLaw);  // the modem's best format
  std::vector<std::int16_t> played = Played();
  long greeting = PromptAt(played, kind, greeting_);
  EXPECT_GE(greeting, 0) << Diagnostics();
  // The goodbye may be cut by the playout lead (50 ms) when the call closes on its last block.
  EXPECT_GT(PromptAt(played, kind, goodbye_, goodbye_.size() - 480,
                     static_cast<std::size_t>(std::max(0L, greeting))),
            greeting)
      << Diagnostics();
  for (const modem::Transmission& transmission : sent) {
    EXPECT_EQ(transmission.overflowBytes, 0u) << Diagnostics();
    EXPECT_TRUE(transmission.underruns.empty()) << Diagnostics();
    EXPECT_TRUE(transmission.otherCodes.empty());
  }
}

TEST_F(ModemPollTest, EachProfileRunsAVote) {
  for (const std::string profile : {"conexant", "socketmodem", "usr", "v253"}) {
    SCOPED_TRACE(profile);
    folder_.Write("pool.txt", "");
    Start(profile);
    ASSERT_TRUE(Call({"5550100", "", "1218", "1832"})) << Diagnostics();
    ASSERT_TRUE(WaitForGreeting()) << Diagnostics();
    modem_->Key('1');
    ASSERT_TRUE(WaitForHangUp()) << Diagnostics();
    EXPECT_EQ(quorvane_->Pool(), "5550100,1\r\n") << Diagnostics();
    std::vector<modem::Transmission> sent = modem_->Transmissions();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_GE(PromptAt(Played(), sent[0].format.kind, greeting_), 0) << Diagnostics();
    EXPECT_TRUE(sent[0].underruns.empty()) << Diagnostics();
    EXPECT_EQ(sent[0].overflowBytes, 0u);
    EXPECT_EQ(quorvane_->Stop(), 0);
    quorvane_.reset();
    std::filesystem::remove(folder_.File("quorvane"));
  }
}

TEST_F(ModemPollTest, EveryFormOfKeyReportGivesOneVote) {
  struct Case {
    std::string name;
    std::function<void(modem::ModemEmulator&)> press;
  };
  const std::vector<Case> cases = {
      {"single", [](auto& m) { m.Key('2', modem::DtmfForm::kSingle); }},
      // Held for a second: the digit comes fourteen times between start and end.
      {"framed, held", [](auto& m) { m.Key('2', modem::DtmfForm::kFramed, 1000ms); }},
      {"DLE and digit in reads of their own",
       [](auto& m) { m.InjectSplit(modem::Shielded('2'), 60ms); }},
      {"framed, every byte apart",
       [](auto& m) {
         m.InjectSplit(modem::Shielded('/') + modem::Shielded('2') + modem::Shielded('2') +
                           modem::Shielded('~'),
                       30ms);
       }},
  };
  Start("conexant");
  std::string pool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Call({"5551234", "", "1218", "1832"})) << Diagnostics();
    ASSERT_TRUE(WaitForGreeting()) << Diagnostics();
    c.press(*modem_);
    ASSERT_TRUE(WaitForHangUp()) << Diagnostics();
    pool += "5551234,2\r\n";
    EXPECT_EQ(quorvane_->Pool(), pool) << Diagnostics();
  }
}

TEST_F(ModemPollTest, CallersWithoutANumberVoteWithWhatTheModemReported) {
  struct Case {
    CallerId caller;
    std::string pooled;
  };
  const std::vector<Case> cases = {
      {{"P", "", "1218", "1832"}, ",3\r\n"},                 // private
      {{"O", "O", "1218", "1832"}, ",3\r\n"},                // out of area
      {{"O", "JANE", "1218", "1832"}, ",3\r\n"},             // out of area, with a name
      {{"", "JANE ROE", "1218", "1832"}, "JANE ROE,3\r\n"},  // a name and no number
      {{"555,0199", "", "1218", "1832"}, "5550199,3\r\n"},   // no comma reaches the pool
  };
  Start("conexant");
  std::string pool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller.number + "/" + c.caller.name);
    ASSERT_TRUE(Call(c.caller)) << Diagnostics();
    ASSERT_TRUE(WaitForGreeting()) << Diagnostics();
    modem_->Key('3');
    ASSERT_TRUE(WaitForHangUp()) << Diagnostics();
    pool += c.pooled;
    EXPECT_EQ(quorvane_->Pool(), pool) << Diagnostics();
  }
}

TEST_F(ModemPollTest, NoiseAndUnsolicitedResultsDuringTheGreetingChangeNothing) {
  greeting_ = Sweep(2.0, 300, 1200, 9000);
  Start("conexant");
  ASSERT_TRUE(Call({"5551234", "", "1218", "1832"})) << Diagnostics();
  ASSERT_TRUE(modem_->WaitFor([](const modem::VoiceModem& modem) {
    return modem.Current().bytes.size() > 2000;
  })) << Diagnostics();
  modem_->Inject("\r\nRING\r\n");
  modem_->Inject(std::string("\x01\xff\x7f garbage \r\n\x10", 17));  // a DLE left open
  modem_->Inject("\r\nOK\r\n\r\nNMBR = 5559999\r\n");
  modem_->InjectSplit("\r\nRING\r\n", 20ms);
  modem_->Inject(modem::Shielded('X'));  // a code no modem sends
  ASSERT_TRUE(WaitForGreeting()) << Diagnostics();
  modem_->Key('1');
  ASSERT_TRUE(WaitForHangUp()) << Diagnostics();
  EXPECT_EQ(quorvane_->Pool(), "5551234,1\r\n") << Diagnostics();
  std::vector<modem::Transmission> sent = modem_->Transmissions();
  ASSERT_GE(sent.size(), 1u);
  EXPECT_GE(PromptAt(Played(), sent[0].format.kind, greeting_), 0) << Diagnostics();
  EXPECT_TRUE(sent[0].underruns.empty()) << Diagnostics();
}

TEST_F(ModemPollTest, UnderXonXoffTheModemsSmallBufferNeitherOverflowsNorRunsDry) {
  greeting_ = Sweep(2.0, 300, 1200, 9000);
  // A buffer that the line's lead nearly fills: the modem stops and restarts it.
  Start("conexant", "flow=xon/xoff\n", {1000, std::chrono::milliseconds(400), ""});
  ASSERT_TRUE(Call({"5551234", "", "1218", "1832"})) << Diagnostics();
  ASSERT_TRUE(WaitForGreeting()) << Diagnostics();
  modem_->Key('3');
  ASSERT_TRUE(WaitForHangUp()) << Diagnostics();
  EXPECT_EQ(quorvane_->Pool(), "5551234,3\r\n");
  std::vector<modem::Transmission> sent = modem_->Transmissions();
  ASSERT_GE(sent.size(), 1u);
  EXPECT_TRUE(sent[0].softwareFlow);
  EXPECT_GT(sent[0].flowStops, 0);
  EXPECT_GE(PromptAt(Played(), sent[0].format.kind, greeting_), 0) << Diagnostics();
  for (const modem::Transmission& transmission : sent) {
    EXPECT_EQ(transmission.overflowBytes, 0u) << Diagnostics();
    EXPECT_TRUE(transmission.underruns.empty()) << Diagnostics();
  }
}

}  // namespace
}  // namespace e2e
