// Pool files shipped by `quorvane --ship` (one shipper per machine) and counted from the
// database by `quorvane --tally URL` give what `quorvane --tally` of the same files gives,
// under every policy, in every format; and `--tally --follow URL` sees a new vote at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "support/postgres/TestDatabase.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

struct Pools {
  const char* name;
  std::string first;   // machine m1's pool file
  std::string second;  // machine m2's, shipped after m1's
};

// JSON carries the files' names and sizes, which differ between a file and a database.
std::string WithoutFiles(const std::string& output) {
  std::size_t files = output.find(",\"files\":[");
  return files == std::string::npos ? output : output.substr(0, files);
}

std::uint64_t CompleteLines(const std::string& pool) {
  return static_cast<std::uint64_t>(std::count(pool.begin(), pool.end(), '\n'));
}

class ShippedTally : public testing::TestWithParam<Pools> {
 protected:
  static void SetUpTestSuite() {
    database_ = new testdb::TestDatabase;
    folder_ = new peers::TempFolder;
    std::filesystem::copy_file(QUORVANE_EXE, folder_->File("quorvane"));
    folder_->Write("quorvane.INI", "[main]\r\noptions=3\r\n");
  }
  static void TearDownTestSuite() {
    delete folder_;
    delete database_;
  }

  // Runs quorvane in the folder; its standard output, and its exit status in `status`.
  static std::string Quorvane(const Strings& arguments, int* status) {
    Strings argv = {folder_->File("quorvane")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    peers::ChildProcess child("run", argv, folder_->Path());
    std::optional<int> exit = child.Wait(20s);
    *status = exit.value_or(-1);
    return child.Output() + child.Errors();
  }

  // Ships `pool` as machine `source` until `database` holds `lines` lines in all.
  static bool Ship(const std::string& database, const std::string& source, const std::string& pool,
                   std::uint64_t lines) {
    peers::ChildProcess shipper("ship-" + source,
                                {folder_->File("quorvane"), "--ship", "--source", source,
                                 database_->Connection(database), pool},
                                folder_->Path());
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string count = database_->Value("SELECT count(*) FROM quorvane_lines", database);
      if (count == std::to_string(lines)) return shipper.Stop() == 0;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  static testdb::TestDatabase* database_;
  static peers::TempFolder* folder_;
};

testdb::TestDatabase* ShippedTally::database_ = nullptr;
peers::TempFolder* ShippedTally::folder_ = nullptr;

TEST_P(ShippedTally, CountsAsThePoolFilesDo) {
  ASSERT_TRUE(database_->Ready()) << database_->Problem();
  const Pools& pools = GetParam();
  std::string name = pools.name;
  ASSERT_TRUE(database_->Create(name));
  std::string url = database_->Connection(name);
  std::string first = folder_->File(name + "-m1.txt");
  std::string second = folder_->File(name + "-m2.txt");
  folder_->Write(name + "-m1.txt", pools.first);
  folder_->Write(name + "-m2.txt", pools.second);
  // One machine after the other, so that the time read orders them as the files do.
  std::uint64_t lines = CompleteLines(pools.first);
  ASSERT_TRUE(Ship(name, "m1", first, lines));
  ASSERT_TRUE(Ship(name, "m2", second, lines + CompleteLines(pools.second)));

  for (const char* policy : {"all", "first", "last"}) {
    for (const char* anonymous : {"count", "drop"}) {
      for (const char* format : {"--csv", "--json", "--policy"}) {
        Strings options = {"--tally", "--policy", policy, "--anonymous", anonymous};
        if (std::string(format) != "--policy") options.push_back(format);
        Strings fromFiles = options, fromDatabase = options;
        fromFiles.insert(fromFiles.end(), {first, second});
        fromDatabase.push_back(url);
        int filesStatus = 0, databaseStatus = 0;
        std::string expected = WithoutFiles(Quorvane(fromFiles, &filesStatus));
        std::string counted = WithoutFiles(Quorvane(fromDatabase, &databaseStatus));
        EXPECT_EQ(filesStatus, 0) << expected;
        EXPECT_EQ(databaseStatus, 0) << counted;
        EXPECT_EQ(counted, expected) << policy << " " << anonymous << " " << format;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pools, ShippedTally,
    testing::Values(Pools{"crlf_and_lf", "5550001,1\r\n5550002,2\n5550003,0\r\n", "5550004,3\n"},
                    Pools{"partial_last_line", "5550001,1\r\n5550002,", "5550003,2\r\n5550004"},
                    Pools{"unreadable_lines",
                          "abc\r\n111,\r\n111,12\r\na,b,1\r\n\r\n111,x\r\n" +
                              std::string(5000, '7') + ",1\r\n5550001,2\r\n",
                          "5550002,7\r\n,9\r\n"},
                    Pools{"repeat_and_anonymous_callers",
                          "5550001,1\r\n,2\r\n5550001,2\r\n5550002,0\r\n,2\r\n5550002,1\r\n",
                          "5550001,3\r\n,0\r\n5550003,3\r\n5550002,2\r\n"},
                    Pools{"one_machine_empty", "", "5550001,1\r\n5550001,0\r\n"}),
    [](const testing::TestParamInfo<Pools>& param) { return std::string(param.param.name); });

// Live: each batch a shipper writes reaches a follower through LISTEN, and while nothing
// comes the follower asks the database once every 5 s, not at every turn of its loop.
TEST_F(ShippedTally, FollowsTheDatabaseLiveAndAsksItRarelyWhileNothingComes) {
  ASSERT_TRUE(database_->Ready()) << database_->Problem();
  ASSERT_TRUE(database_->Create("live"));
  const std::string pool = folder_->File("live.txt");
  folder_->Write("live.txt", "5550001,1\r\n");
  ASSERT_TRUE(Ship("live", "m1", pool, 1));
  peers::ChildProcess shipper(
      "ship-live",
      {folder_->File("quorvane"), "--ship", "--source", "m1", database_->Connection("live"), pool},
      folder_->Path());
  peers::ChildProcess follower(
      "follow",
      {folder_->File("quorvane"), "--tally", "--follow", "--json", database_->Connection("live")},
      folder_->Path());
  auto waitFor = [&](const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (follower.Output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  };
  ASSERT_TRUE(waitFor("\"total\":1,")) << follower.Errors();

  auto transactions = [&] {
    std::this_thread::sleep_for(1100ms);  // the server's statistics lag up to a second
    return std::stoll(database_->Value(
        "SELECT xact_commit + xact_rollback FROM pg_stat_database WHERE datname = 'live'"));
  };
  long long before = transactions();
  std::this_thread::sleep_for(10s);
  long long idle = transactions() - before;
  // Three looks of two statements each, and what the server does by itself (autovacuum):
  // nowhere near the ninety that a look at every quarter second makes.
  EXPECT_LE(idle, 20) << "statements while idle";

  std::ofstream(pool, std::ios::binary | std::ios::app) << "5550002,2\r\n";
  EXPECT_TRUE(waitFor("\"total\":2,")) << follower.Errors();
  EXPECT_EQ(follower.Stop(true), 0);
  EXPECT_EQ(shipper.Stop(), 0);
}

// The roles the README gives: the shippers' may insert and read, the results' only read,
// and neither may change or remove a line.
TEST_F(ShippedTally, TheReadmeRolesShipAndCountAndChangeNothing) {
  ASSERT_TRUE(database_->Ready()) << database_->Problem();
  std::string readme = peers::ReadFile(QUORVANE_README);
  std::size_t start = readme.find("```sql\n");
  ASSERT_NE(start, std::string::npos);
  start += 7;
  std::string grants = readme.substr(start, readme.find("```", start) - start);
  std::string error;
  for (const char* role : {"poll_owner", "poll_ship", "poll_read"}) {
    database_->Query(std::string("CREATE ROLE ") + role + " LOGIN", "postgres", "postgres", &error);
    ASSERT_EQ(error, "");
  }
  database_->Query("CREATE DATABASE poll OWNER poll_owner", "postgres", "postgres", &error);
  ASSERT_EQ(error, "");
  // The owner's first shipper makes the tables.
  folder_->Write("roles.txt", "");
  {
    peers::ChildProcess owner(
        "ship-owner",
        {folder_->File("quorvane"), "--ship", database_->Connection("poll", "poll_owner"),
         folder_->File("roles.txt")},
        folder_->Path());
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (database_->Value("SELECT version FROM quorvane_schema", "poll") != "1" &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(owner.Stop(), 0) << owner.Errors();
  }
  database_->Query(grants, "poll", "poll_owner", &error);
  ASSERT_EQ(error, "") << grants;

  folder_->Write("roles.txt", "5550001,1\r\n5550002,2\r\n");
  peers::ChildProcess shipper(
      "ship-role",
      {folder_->File("quorvane"), "--ship", database_->Connection("poll", "poll_ship"),
       folder_->File("roles.txt")},
      folder_->Path());
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (database_->Value("SELECT count(*) FROM quorvane_lines", "poll") != "2" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(shipper.Stop(), 0);
  EXPECT_EQ(shipper.Errors(), "");
  int status = 0;
  std::string counted =
      Quorvane({"--tally", "--csv", database_->Connection("poll", "poll_read")}, &status);
  EXPECT_EQ(status, 0) << counted;
  EXPECT_NE(counted.find("total,2,"), std::string::npos) << counted;
  for (const char* user : {"poll_ship", "poll_read"}) {
    for (const char* change : {"DELETE FROM quorvane_lines", "UPDATE quorvane_lines SET digit = 0",
                               "TRUNCATE quorvane_lines"}) {
      database_->Query(change, "poll", user, &error);
      EXPECT_NE(error.find("permission denied"), std::string::npos) << user << ": " << change;
    }
  }
  database_->Query("INSERT INTO quorvane_schema VALUES (2)", "poll", "poll_read", &error);
  EXPECT_NE(error.find("permission denied"), std::string::npos);
}

}  // namespace
