// Each policy on one pool with repeat and anonymous callers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "results/CallerVotes.h"
#include "results/Tally.h"

namespace results {
namespace {

// A votes 1, 3, 0; B votes 2 twice; C votes 2; two callers without caller ID vote 1.
const std::vector<std::string> kPool = {"A,1", "B,2", "A,3", ",1", ",1", "C,2", "B,2", "A,0"};

struct Case {
  const char* name;
  TallyRules rules;
  std::vector<std::uint64_t> votes;  // options 0..3
  std::uint64_t repeats, anonymous;
};

class PolicyCase : public testing::TestWithParam<Case> {};

TEST_P(PolicyCase, CountsAndSetsAside) {
  const Case& c = GetParam();
  Tally tally(c.rules);
  for (const std::string& line : kPool) tally.AddLine(line);
  Snapshot shown;
  tally.Fill(&shown);
  std::vector<std::uint64_t> votes;
  std::uint64_t sum = 0;
  for (const DigitCount& option : shown.options) {
    votes.push_back(option.votes);
    sum += option.votes;
  }
  EXPECT_EQ(votes, c.votes);
  EXPECT_EQ(shown.total, sum);
  EXPECT_EQ(shown.setAsideRepeats, c.repeats);
  EXPECT_EQ(shown.setAsideAnonymous, c.anonymous);
  EXPECT_EQ(shown.entries, kPool.size());
  EXPECT_EQ(shown.total + shown.SetAside(), shown.entries);  // every entry accounted for
}

INSTANTIATE_TEST_SUITE_P(
    Policies, PolicyCase,
    testing::Values(Case{"AllCount", {Policy::kAll, Anonymous::kCount, 3}, {1, 3, 3, 1}, 0, 0},
                    Case{"AllDrop", {Policy::kAll, Anonymous::kDrop, 3}, {1, 1, 3, 1}, 0, 2},
                    Case{"FirstCount", {Policy::kFirst, Anonymous::kCount, 3}, {0, 3, 2, 0}, 3, 0},
                    Case{"FirstDrop", {Policy::kFirst, Anonymous::kDrop, 3}, {0, 1, 2, 0}, 3, 2},
                    Case{"LastCount", {Policy::kLast, Anonymous::kCount, 3}, {1, 2, 2, 0}, 3, 0},
                    Case{"LastDrop", {Policy::kLast, Anonymous::kDrop, 3}, {1, 0, 2, 0}, 3, 2}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(Tally, SharesAreOfTheOptionsOnly) {
  Tally tally({Policy::kAll, Anonymous::kCount, 2});
  for (const char* line : {"a,0", "b,1", "c,1", "d,2", "e,8", "f,8"}) tally.AddLine(line);
  Snapshot shown;
  tally.Fill(&shown);
  ASSERT_EQ(shown.options.size(), 3u);
  EXPECT_DOUBLE_EQ(shown.options[1].share, 0.5);
  EXPECT_EQ(shown.total, 4u);
  ASSERT_EQ(shown.otherDigits.size(), 1u);
  EXPECT_EQ(shown.otherDigits[0].digit, 8);
  EXPECT_EQ(shown.otherDigits[0].votes, 2u);
}

TEST(Tally, LastPolicyMovesAVoteToAnotherDigitApart) {
  Tally tally({Policy::kLast, Anonymous::kCount, 3});
  tally.AddLine("a,1");
  tally.AddLine("a,7");
  Snapshot shown;
  tally.Fill(&shown);
  EXPECT_EQ(shown.total, 0u);
  EXPECT_EQ(shown.otherVotes, 1u);
}

TEST(CallerVotes, KeepsEveryCallerApartAcrossGrowth) {
  CallerVotes table;
  std::map<std::string, std::uint8_t> reference;
  // Prefixes shared by many IDs and IDs that differ only in length.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20000; ++i) {
      std::string id =
          "+4930" + std::to_string(i % 7919) + std::string(static_cast<std::size_t>(i % 3), '0');
      auto digit = static_cast<std::uint8_t>((i + round) % 10);
      bool inserted = false;
      std::uint8_t& held = *table.FindOrInsert(id, digit, &inserted);
      auto [it, fresh] = reference.emplace(id, digit);
      ASSERT_EQ(inserted, fresh) << id;
      ASSERT_EQ(held, it->second) << id;
      held = it->second = digit;
    }
  }
  EXPECT_EQ(table.Size(), reference.size());
}

}  // namespace
}  // namespace results
