// A poll as a studio runs it: `quorvane --console` answers a SIPp caller on loopback while
// `quorvane --results-page` serves the same pool file to headless Chromium; the caller's key
// shows on the page by itself.
#include <gtest/gtest.h>

#include "Chromium.h"
#include "FreePort.h"
#include "QuorvaneConsole.h"
#include "ResultsPage.h"
#include "RtpReceiver.h"
#include "Sipp.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using namespace peers::sipp;

TEST(ResultsPageCall, ACallersKeyShowsOnThePage) {
  if (!browser::Chromium::Installed()) GTEST_SKIP() << "chromium is not installed";
  peers::TempFolder folder;
  peers::RtpReceiver rtp;
  std::uint16_t sipPort = peers::FreeUdpPort();
  PollSetup setup;
  setup.linesIni = "[poll]\ntype=sip\nlisten=127.0.0.1:" + std::to_string(sipPort) + "\n";
  setup.greeting = Sweep(0.5, 300, 1200, 9000);
  setup.goodbye = Sweep(0.3, 2500, 1500, 9000);
  QuorvaneConsole line(folder, setup);
  ASSERT_TRUE(line.WaitForLine("Starting monitoring thread.")) << line.Diagnostics();

  // The same program beside the same settings: the pool file the line writes.
  peers::ChildProcess page("page", {folder.File("quorvane"), "--results-page", "127.0.0.1:0"},
                           folder.Path());
  std::string url = browser::WaitForPageAddress(page, 10s);
  ASSERT_NE(url, "") << page.Errors();

  browser::Chromium chromium(folder.Path());
  ASSERT_TRUE(chromium.OpenPage()) << chromium.Errors();
  ASSERT_TRUE(chromium.Command("Page.navigate", "{\"url\":\"" + url + "\"}"));
  const std::string shown = browser::ShownCounts(2);
  ASSERT_TRUE(chromium.WaitFor(shown, "live 0 0", 15s)) << chromium.Evaluate(shown);

  peers::Sipp caller(folder, "vote",
                     Scenario(SendInvite(OfferAll()) + ExpectAnswer() + SendAck() + Pause(1200) +
                              PlayPcap("/usr/share/sip-tester/dtmf_2833_2.pcap") + ExpectBye()),
                     sipPort, {{"caller", "555"}, {"rtp_port", std::to_string(rtp.Port())}});
  EXPECT_EQ(caller.Wait(), 0) << caller.Diagnostics() << line.Diagnostics();
  EXPECT_TRUE(chromium.WaitFor(shown, "live 1 1", 10s)) << chromium.Evaluate(shown);
  EXPECT_EQ(line.Pool(), "555,2\r\n");
  EXPECT_EQ(page.Stop(false, 5s), 0) << page.Errors();
  EXPECT_EQ(line.Stop(), 0) << line.Diagnostics();
}

}  // namespace
}  // namespace e2e
