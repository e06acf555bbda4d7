// One count across machines: two line hosts and a front host (network namespaces joined by
// a bridge, as in the two-host test), each farm shipping its pool file to one PostgreSQL
// server; the results page served from that database shows the sum of both hosts' votes in
// Chromium, and the front, which has no lines, shows the database's count in its status.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "Chromium.h"
#include "FarmFolder.h"
#include "HostFarms.h"
#include "Kamailio.h"
#include "ResultsPage.h"
#include "Sipp.h"
#include "TestNetwork.h"
#include "support/postgres/TestDatabase.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kFrontPort = 5060;
constexpr std::uint16_t kLinePort = 5061;

TEST(FarmShipTest, TwoHostsShipToOneDatabaseAndThePageShowsTheirSum) {
  if (!peers::Kamailio::Installed()) GTEST_SKIP() << "kamailio is not installed";
  if (!browser::Chromium::Installed()) GTEST_SKIP() << "chromium is not installed";
  TestNetwork network(2);
  if (!network.Ready()) GTEST_SKIP() << network.Why();
  // Its Unix socket is a file: every namespace of this machine reaches it.
  testdb::TestDatabase database;
  ASSERT_TRUE(database.Ready()) << database.Problem();
  const std::string url = database.Connection();

  peers::TempFolder folder;
  HostFarms farms;
  std::string said;
  ASSERT_TRUE(
      StartHostFarms(folder, network, kFrontPort, kLinePort, {"--ship", url}, &farms, &said))
      << said;
  const auto& hosts = farms.hosts;
  FarmFolder& front = *farms.front;

  peers::ChildProcess page("page", {QUORVANE_EXECUTABLE, "--results-page", "127.0.0.1:0", url},
                           folder.Path());
  std::string address = browser::WaitForPageAddress(page, 10s);
  ASSERT_NE(address, "") << page.Errors();
  browser::Chromium chromium(folder.Path());
  ASSERT_TRUE(chromium.OpenPage()) << chromium.Errors();
  ASSERT_TRUE(chromium.Command("Page.navigate", "{\"url\":\"" + address + "\"}"));
  const std::string shown = browser::ShownCounts(1);
  ASSERT_TRUE(chromium.WaitFor(shown, "live 0 0", 15s)) << chromium.Evaluate(shown);

  {
    InNamespace callerSide(network.Namespace(0));
    ASSERT_TRUE(callerSide.Entered());
    // Four callers at once on four lines: both hosts take calls.
    std::vector<std::unique_ptr<peers::Sipp>> callers;
    for (int i = 0; i < 4; ++i) {
      std::string caller = "80" + std::to_string(i);
      callers.push_back(std::make_unique<peers::Sipp>(
          folder, caller, VoteScenario(1500, 1, BridgeOffer()), kFrontPort,
          std::map<std::string, std::string>{{"caller", caller}}, network.Address(0),
          network.Address(0)));
    }
    for (auto& caller : callers) EXPECT_EQ(caller->Wait(), 0) << caller->Diagnostics();
  }
  for (auto& host : hosts) {
    EXPECT_GE(CountLines(host->Pool(), "800,1\r") + CountLines(host->Pool(), "801,1\r") +
                  CountLines(host->Pool(), "802,1\r") + CountLines(host->Pool(), "803,1\r"),
              1)
        << "a host took no call";
  }
  EXPECT_TRUE(chromium.WaitFor(shown, "live 4 4", 15s)) << chromium.Evaluate(shown);
  EXPECT_EQ(database.Value("SELECT count(DISTINCT path) FROM quorvane_files"), "2");

  std::string status;
  front.Run("status", &status);
  EXPECT_NE(status.find(": 4 votes of every machine"), std::string::npos) << status;
  EXPECT_EQ(status.find("pool "), std::string::npos) << status;
  std::string hostStatus;
  hosts[0]->Run("status", &hostStatus);
  EXPECT_NE(hostStatus.find(": 0 lines not in the database yet"), std::string::npos) << hostStatus;
  EXPECT_NE(hostStatus.find("shipper "), std::string::npos) << hostStatus;
  EXPECT_EQ(page.Stop(false, 5s), 0) << page.Errors();
}

// A shipper that cannot reach its database runs, yet ships nothing: status says so and fails
// as for any part that is down, and is content once the database is there.
TEST(FarmShipTest, StatusFailsWhileTheShippersDatabaseCannotBeReached) {
  if (!peers::Kamailio::Installed()) GTEST_SKIP() << "kamailio is not installed";
  testdb::TestDatabase database;
  ASSERT_TRUE(database.Ready()) << database.Problem();
  peers::TempFolder folder;
  const std::string address = OwnLoopbackAddress();
  FarmFolder farm(folder, "farm",
                  {"--lines", "1", "--listen", address + ":" + std::to_string(kFrontPort), "--ship",
                   database.Connection("later")});
  std::string said;
  ASSERT_TRUE(farm.Start(&said)) << said;
  std::string status;
  EXPECT_EQ(farm.Run("status", &status), 3) << status;
  EXPECT_NE(status.find("ship    "), std::string::npos) << status;
  ASSERT_TRUE(database.Create("later"));
  EXPECT_EQ(farm.Run("status", &status), 0) << status;
  EXPECT_NE(status.find("pool.txt: 0 votes"), std::string::npos) << status;
  EXPECT_EQ(farm.Run("stop"), 0);
}

}  // namespace
}  // namespace e2e
