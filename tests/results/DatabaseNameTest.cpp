// What names a database among the pool files, and a connection string shown with its
// password masked: the password must never reach a screen, a log or ps.
#include <gtest/gtest.h>

#include <string>

#include "results/Database.h"

namespace results {
namespace {

struct Name {
  std::string text;
  bool database;
  bool password;
  std::string shown;
};

TEST(DatabaseName, TellsDatabasesFromPoolFilesAndMasksPasswords) {
  const Name names[] = {
      {"postgresql://poll:s3cret@db.example/poll", true, true,
       "postgresql://poll:****@db.example/poll"},
      {"postgres://poll:s3cret@db.example:5433", true, true,
       "postgres://poll:****@db.example:5433"},
      {"postgresql://poll@db.example/poll?sslmode=require&password=s3cret&connect_timeout=5", true,
       true, "postgresql://poll@db.example/poll?sslmode=require&password=****&connect_timeout=5"},
      {"postgresql://db.example/poll", true, false, "postgresql://db.example/poll"},
      {"host=db.example password=s3cret dbname=poll", true, true,
       "host=db.example password=**** dbname=poll"},
      {"host=db.example password = 'two words\\' s3cret' dbname=poll", true, true,
       "host=db.example password = **** dbname=poll"},
      {"host=/tmp/socket dbname=poll user=poll_ship", true, false,
       "host=/tmp/socket dbname=poll user=poll_ship"},
      {"/srv/poll/pool.txt", false, false, "/srv/poll/pool.txt"},
      {"/srv/poll=1/pool.txt", false, false, "/srv/poll=1/pool.txt"},
      {"pool.txt", false, false, "pool.txt"},
  };
  for (const Name& name : names) {
    EXPECT_EQ(IsDatabaseName(name.text), name.database) << name.text;
    EXPECT_EQ(CarriesPassword(name.text), name.password) << name.text;
    if (name.database) {
      EXPECT_EQ(Masked(name.text), name.shown) << name.text;
      EXPECT_EQ(Masked(name.text).find("s3cret"), std::string::npos) << name.text;
    }
  }
}

}  // namespace
}  // namespace results
