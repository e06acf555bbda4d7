// The built `quorvane --ship` against a PostgreSQL server the test starts itself: every
// complete line of the pool files in the database once, whatever happens to the shipper,
// the server or the files.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The same file under a second name (a link) is shipped once, and the shipper says so.
TEST_F(ShipCommand, AFileNamedTwiceIsShippedOnce) {
  Append("pool.txt", "5550001,1\r\n5550002,2\r\n");
  std::filesystem::create_symlink(folder_.File("pool.txt"), folder_.File("link.txt"));
  peers::ChildProcess& shipper = Ship({"pool.txt", "link.txt"});
  ASSERT_TRUE(WaitForRows(2)) << shipper.Errors();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Count(), "2");
  EXPECT_EQ(shipper.Stop(), 0);
  EXPECT_EQ(shipper.Errors(), "quorvane: " + folder_.File("link.txt") + ": the same file as " +
                                  folder_.File("pool.txt") + ", shipped once\n");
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

// The server restarted, then gone silent for 30 s (every process stopped, as behind a
// network that went away), while votes keep coming: the shipper says so once, says when it
// is back and how many it caught up, and the database ends with every vote once.
TEST_F(ShipCommand, RidesOutARestartAndThirtySecondsWithoutAnswer) {
  int votes = 0;
  auto vote = [&](int count) {
    for (int i = 0; i < count; ++i, ++votes) {
      Append("pool.txt", std::to_string(5550000 + votes) + ",1\r\n");
    }
  };
  vote(100);
  peers::ChildProcess& shipper = Ship({"pool.txt"});
  ASSERT_TRUE(WaitForRows(100)) << shipper.Errors();

  ASSERT_TRUE(database_.Stop());
  vote(50);
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(database_.Start());
  vote(50);
  ASSERT_TRUE(WaitForRows(200)) << shipper.Errors();

  ASSERT_TRUE(database_.Freeze());
  vote(100);
  std::this_thread::sleep_for(30s);
  ASSERT_TRUE(database_.Thaw());
  vote(100);
  ASSERT_TRUE(WaitForRows(400, 60s)) << shipper.Errors();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Count(), "400");
  EXPECT_EQ(database_.Value("SELECT count(DISTINCT caller_id) FROM quorvane_lines"), "400");

  std::string errors = shipper.Errors();
  auto times = [&](const std::string& text) {
    int found = 0;
    for (std::size_t at = errors.find(text); at != std::string::npos;
         at = errors.find(text, at + 1)) {
      ++found;
    }
    return found;
  };
  EXPECT_EQ(times(" is away ("), 2) << errors;
  EXPECT_EQ(times(" is back; "), 2) << errors;
  EXPECT_EQ(times("quorvane: "), 4) << errors;
  EXPECT_NE(errors.find(" is back; 200 lines caught up"), std::string::npos) << errors;
  EXPECT_EQ(shipper.Stop(), 0);
}

// The operator reads the count of a quiet spell, often a single vote, as a sentence.
TEST_F(ShipCommand, SaysOneLineCaughtUpInTheSingular) {
  Append("pool.txt", "5550000,1\r\n");
  peers::ChildProcess& shipper = Ship({"pool.txt"});
  ASSERT_TRUE(WaitForRows(1)) << shipper.Errors();
  ASSERT_TRUE(database_.Stop());
  Append("pool.txt", "5550001,2\r\n");
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(database_.Start());
  ASSERT_TRUE(WaitForRows(2)) << shipper.Errors();
  std::this_thread::sleep_for(200ms);
  EXPECT_NE(shipper.Errors().find(" is back; 1 line caught up\n"), std::string::npos)
      << shipper.Errors();
  EXPECT_EQ(shipper.Stop(), 0);
}

// A server stopped under an idle follower sends its goodbye unasked: the operator reads one
// line from Quorvane that the database is away, not the server's own "FATAL:" beside it.
TEST_F(ShipCommand, AFollowerSaysTheDatabaseIsAwayInItsOwnWordsOnly) {
  Append("pool.txt", "5550000,1\r\n");
  peers::ChildProcess& shipper = Ship({"pool.txt"});
  ASSERT_TRUE(WaitForRows(1)) << shipper.Errors();
  peers::ChildProcess follower(
      "follow", {QUORVANE_EXE, "--tally", "--follow", "--json", database_.Connection()},
      folder_.Path());
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (follower.Output().find("\"total\":1,") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(follower.Output().find("\"total\":1,"), std::string::npos) << follower.Errors();
  ASSERT_TRUE(database_.Stop());
  deadline = std::chrono::steady_clock::now() + 10s;
  while (follower.Errors().find(" is away (") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(database_.Start());
  std::string errors = follower.Errors();
  EXPECT_NE(errors.find(" is away ("), std::string::npos) << errors;
  for (std::size_t line = 0; line < errors.size(); line = errors.find('\n', line) + 1) {
    EXPECT_EQ(errors.compare(line, 10, "quorvane: "), 0) << errors;
    if (errors.find('\n', line) == std::string::npos) break;
  }
  EXPECT_EQ(follower.Stop(true), 0);
  EXPECT_EQ(shipper.Stop(), 0);
}

// Each way a pool file becomes another file: its lines go to a new generation of that
// path, and the latest generation holds what the file holds now, once.
TEST_F(ShipCommand, AReplacedTruncatedOrRewrittenFileIsAnotherGeneration) {
  struct Step {
    const char* what;
    std::function<void()> change;
    Strings lines;  // the latest generation afterwards
    int generation;
  };
  const std::string pool = folder_.File("pool.txt");
  auto rewrite = [&](const std::string& bytes) {
    std::ofstream(pool, std::ios::binary | std::ios::trunc) << bytes;
  };
  std::vector<Step> steps = {
      {"appended", [&] { Append("pool.txt", "111,1\r\n222,2\r\n"); }, {"111,1", "222,2"}, 1},
      {"replaced",
       [&] {
         std::ofstream(pool + ".new", std::ios::binary) << "333,3\r\n";
         std::filesystem::rename(pool + ".new", pool);
       },
       {"333,3"},
       2},
      {"truncated", [&] { rewrite(""); }, {}, 3},
      {"written after truncation", [&] { Append("pool.txt", "444,0\r\n"); }, {"444,0"}, 3},
      {"rewritten to the same size", [&] { rewrite("555,1\r\n"); }, {"555,1"}, 4},
      {"replaced by the same bytes and more",
       [&] {
         std::ofstream(pool + ".new", std::ios::binary) << "555,1\r\n666,2\r\n";
         std::filesystem::rename(pool + ".new", pool);
       },
       {"555,1", "666,2"},
       4},
  };
  Append("pool.txt", "");
  peers::ChildProcess& shipper = Ship({"pool.txt"});
  for (const Step& step : steps) {
    // Past the file system's clock tick, as a change by hand comes later than the last one.
    std::this_thread::sleep_for(300ms);
    step.change();
    Strings shipped;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string generation;
    do {
      std::this_thread::sleep_for(100ms);
      shipped.clear();
      for (const auto& row : Shipped("pool.txt")) shipped.push_back(row[2]);
      generation = database_.Value("SELECT max(generation) FROM quorvane_files");
    } while ((shipped != step.lines || generation != std::to_string(step.generation)) &&
             std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(shipped, step.lines) << step.what;
    EXPECT_EQ(generation, std::to_string(step.generation)) << step.what;
  }
  EXPECT_EQ(shipper.Stop(), 0);
}

// A password on the command line would show in ps: refused, and shown masked.
TEST_F(ShipCommand, RefusesAPasswordOnTheCommandLine) {
  const Strings urls = {"postgresql://poll:s3cret@db.example/poll",
                        "host=db.example password=s3cret dbname=poll"};
  for (const std::string& url : urls) {
    peers::ChildProcess shipper("refused", {QUORVANE_EXE, "--ship", url, "pool.txt"},
                                folder_.Path());
    EXPECT_EQ(shipper.Wait(10s), 2) << url;
    EXPECT_EQ(shipper.Errors().find("s3cret"), std::string::npos) << shipper.Errors();
    EXPECT_NE(shipper.Errors().find("****"), std::string::npos) << shipper.Errors();
    EXPECT_NE(shipper.Errors().find("~/.pgpass"), std::string::npos) << shipper.Errors();
  }
}

}  // namespace
