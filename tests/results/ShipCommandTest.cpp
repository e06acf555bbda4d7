// The built `quorvane --ship` against a PostgreSQL server the test starts itself: every
// complete line of the pool files in the database once, whatever happens to the shipper,
// the server or the files.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "support/postgres/TestDatabase.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;

class ShipCommand : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(database_.Ready()) << database_.Problem(); }

  void Append(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder_.File(name), std::ios::binary | std::ios::app) << bytes;
  }
  peers::ChildProcess& Ship(const Strings& pools, const std::string& source = "m1") {
    Strings argv = {QUORVANE_EXE, "--ship", "--source", source, database_.Connection()};
    for (const std::string& pool : pools) argv.push_back(folder_.File(pool));
    shippers_.push_back(std::make_unique<peers::ChildProcess>(
        "ship" + std::to_string(shippers_.size()), argv, folder_.Path()));
    return *shippers_.back();
  }
  std::string Count(const std::string& where = "true") const {
    return database_.Value(
        "SELECT count(*) FROM quorvane_lines l JOIN quorvane_files f ON "
        "f.id = l.file WHERE " +
        where);
  }
  // Until the database holds `rows` lines (also when it holds more, which a test then sees).
  bool WaitForRows(std::uint64_t rows, std::chrono::seconds within = 30s) const {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string count = Count();
      if (!count.empty() && std::stoull(count) >= rows) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Each line of the current generation of `pool` as the file holds it, in file order.
  Rows Shipped(const std::string& pool) const {
    return database_.Query(
        "SELECT l.\"offset\", l.length, coalesce(convert_from(l.caller_id, 'UTF8') || ',' || "
        "l.digit, '!' || convert_from(l.line, 'UTF8'), 'overlong') FROM quorvane_lines l "
        "JOIN quorvane_files f ON f.id = l.file WHERE f.path = '" +
        folder_.File(pool) +
        "' AND f.generation = (SELECT max(generation) FROM quorvane_files WHERE path = f.path) "
        "ORDER BY l.\"offset\"");
  }

  testdb::TestDatabase database_;
  peers::TempFolder folder_;
  std::vector<std::unique_ptr<peers::ChildProcess>> shippers_;
};

// What the shipper makes of each kind of line: a vote's caller ID and key, the text of a
// line that is none ("!"), nothing for one too long to keep; a last line without its end
// waits.
TEST_F(ShipCommand, EveryCompleteLineOnceAndAfterARestartOnlyTheNewOnes) {
  Append("pool.txt",
         "5550001,1\r\n,2\r\nnoise\r\n5550002,3\n" + std::string(5000, 'x') + "\r\n5550003,");
  peers::ChildProcess& first = Ship({"pool.txt"});
  ASSERT_TRUE(WaitForRows(5)) << first.Errors();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Shipped("pool.txt"), (Rows{{"0", "11", "5550001,1"},
                                       {"11", "4", ",2"},
                                       {"15", "7", "!noise"},
                                       {"22", "10", "5550002,3"},
                                       {"32", "5002", "overlong"}}));
  EXPECT_EQ(first.Stop(), 0);
  EXPECT_NE(first.Output().find("Shipping " + folder_.File("pool.txt") + " to host="),
            std::string::npos)
      << first.Output();

  Append("pool.txt", "0\r\n5550004,2\r\n");
  peers::ChildProcess& second = Ship({"pool.txt"});
  ASSERT_TRUE(WaitForRows(7)) << second.Errors();
  std::this_thread::sleep_for(500ms);
  Rows rows = Shipped("pool.txt");
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[5], (Strings{"5034", "11", "5550003,0"}));
  EXPECT_EQ(rows[6], (Strings{"5045", "11", "5550004,2"}));
  EXPECT_EQ(second.Stop(true), 0);
  EXPECT_EQ(second.Errors(), "");
}

// A writer appends votes while the shipper is killed (SIGKILL) at random points, in the
// middle of a batch or between two; every vote ends up in the database exactly once.
TEST_F(ShipCommand, KilledAtRandomPointsNeitherLosesNorDoubles) {
  std::mt19937 random(20270103);
  std::atomic<bool> writing{true};
  std::atomic<int> written{0};
  std::thread writer([&] {
    while (writing) {
      int n = written.load();
      Append("pool.txt", std::to_string(5550000 + n) + "," + std::to_string(n % 4) + "\r\n");
      written = n + 1;
      if (n % 50 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  for (int kill = 0; kill < 20; ++kill) {
    peers::ChildProcess& shipper = Ship({"pool.txt"});
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400 + 20));
    ::kill(shipper.Pid(), SIGKILL);
    shipper.Wait(5s);
  }
  writing = false;
  writer.join();
  peers::ChildProcess& last = Ship({"pool.txt"});
  int votes = written.load();
  ASSERT_TRUE(WaitForRows(static_cast<std::uint64_t>(votes), 60s)) << last.Errors();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Count(), std::to_string(votes));
  EXPECT_EQ(database_.Value("SELECT count(DISTINCT caller_id) FROM quorvane_lines"),
            std::to_string(votes));
  EXPECT_EQ(database_.Value("SELECT count(*) FROM quorvane_files"), "1");
  EXPECT_EQ(last.Stop(), 0);
}

}  // namespace
