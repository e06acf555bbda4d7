// A softphone calls the poll: baresip dials the built `quorvane --console`, hears the
// greeting, presses a key and is hung up on after the goodbye.
#include <gtest/gtest.h>

#include <cmath>

#include "Baresip.h"
#include "FreePort.h"
#include "QuorvaneConsole.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Normalised correlation of `heard` from `at` with the whole of `played`.
double Correlation(const std::vector<std::int16_t>& heard, std::size_t at,
                   const std::vector<std::int16_t>& played, std::size_t from, std::size_t count) {
  double dot = 0, a2 = 0, b2 = 0;
  for (std::size_t i = from; i < from + count && at + i < heard.size(); ++i) {
    double a = heard[at + i], b = played[i];
    dot += a * b;
    a2 += a * a;
    b2 += b * b;
  }
  return a2 > 0 && b2 > 0 ? dot / std::sqrt(a2 * b2) : 0;
}

TEST(BaresipPoll, ASoftphoneHearsTheWholeGreetingWithoutAGapAndVotes) {
  peers::TempFolder folder;
  std::uint16_t sipPort = peers::FreeUdpPort();
  PollSetup setup;
  setup.linesIni = "[poll]\ntype=sip\nlisten=127.0.0.1:" + std::to_string(sipPort) + "\n";
  setup.greeting = Sweep(1.5, 400, 2400, 9000);
  setup.goodbye = Sweep(0.6, 1000, 500, 9000);
  QuorvaneConsole quorvane(folder, setup);
  ASSERT_TRUE(quorvane.WaitForLine("Starting monitoring thread.")) << quorvane.Diagnostics();

  folder.Write("speak.wav", [] {
    std::vector<std::uint8_t> file = WaveFile8k(std::vector<std::int16_t>(8000 * 60, 0));
    return std::string(file.begin(), file.end());
  }());
  Baresip phone(folder, folder.File("speak.wav"));
  ASSERT_TRUE(phone.Connected()) << phone.Diagnostics();
  phone.Command("dial", "sip:poll@127.0.0.1:" + std::to_string(sipPort));
  ASSERT_TRUE(phone.WaitForEvent("CALL_ESTABLISHED")) << phone.Diagnostics();
  ASSERT_TRUE(quorvane.WaitForLine("Call Connected."));
  std::this_thread::sleep_for(3s);  // the greeting plays to its end
  phone.Command("sndcode", "2");
  ASSERT_TRUE(phone.WaitForEvent("CALL_CLOSED")) << phone.Diagnostics() << quorvane.Diagnostics();
  phone.Quit();
  EXPECT_EQ(quorvane.Pool(), "caller,2\r\n");
  EXPECT_EQ(quorvane.Stop(), 0) << quorvane.Diagnostics();

  std::vector<std::int16_t> heard = phone.Heard();
  ASSERT_GT(heard.size(), setup.greeting.size()) << phone.Diagnostics();
  std::size_t onset = 0;
  while (onset < heard.size() && std::abs(heard[onset]) < 300) ++onset;
  ASSERT_LT(onset + setup.greeting.size(), heard.size());
  // Where the greeting lies in the recording, to the sample.
  std::size_t best = 0;
  double bestScore = -1;
  for (std::size_t at = onset > 160 ? onset - 160 : 0; at < onset + 160; ++at) {
    double score = Correlation(heard, at, setup.greeting, 0, 800);
    if (score > bestScore) {
      bestScore = score;
      best = at;
    }
  }
  EXPECT_GT(bestScore, 0.9);
  // Each tenth of a second lines up there: a gap anywhere would shift what follows it.
  for (std::size_t from = 0; from + 800 <= setup.greeting.size(); from += 800) {
    EXPECT_GT(Correlation(heard, best, setup.greeting, from, 800), 0.9) << "at frame " << from;
  }
}

}  // namespace
}  // namespace e2e
