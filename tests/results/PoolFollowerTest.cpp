// Reading pool files as they grow, shrink and get replaced, each step as a table row: what
// happens to the file, then the counts the follower must show.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "results/PoolFollower.h"
#include "support/FifoRescue.h"

namespace results {
namespace {

namespace fs = std::filesystem;

class PoolFiles {
 public:
  PoolFiles() {
    char pattern[] = "/tmp/quorvane-results-XXXXXX";
    folder_ = ::mkdtemp(pattern);
  }
  ~PoolFiles() { fs::remove_all(folder_); }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  void Append(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary | std::ios::app) << bytes;
  }
  // Same file (same inode), new content. Written once the file system's clock has passed
  // the file's change time, as a rewrite by hand comes later than the last append; within
  // one tick of that clock no time stamp can tell the two apart.
  void Rewrite(const std::string& name, const std::string& bytes) const {
    struct stat status;
    if (::stat(Path(name).c_str(), &status) == 0) {
      for (;;) {
        timespec now;
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > status.st_ctim.tv_sec ||
            (now.tv_sec == status.st_ctim.tv_sec && now.tv_nsec > status.st_ctim.tv_nsec)) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << bytes;
  }
  // Another file under the same name, as an editor saves.
  void Replace(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name + ".new"), std::ios::binary) << bytes;
    fs::rename(Path(name + ".new"), Path(name));
  }
  void Remove(const std::string& name) const { fs::remove(Path(name)); }

 private:
  std::string folder_;
};

enum class Act { kAppend, kRewrite, kReplace, kRemove };
struct Step {
  Act act;
  std::string file;
  std::string bytes;
  std::vector<std::uint64_t> votes;  // options 0..3
  std::uint64_t unreadable = 0;
  std::uint64_t other = 0;
};
struct Story {
  const char* name;
  std::vector<std::string> files;
  std::vector<Step> steps;
};

std::vector<std::uint64_t> OptionVotes(const Snapshot& snapshot) {
  std::vector<std::uint64_t> votes;
  for (const DigitCount& option : snapshot.options) votes.push_back(option.votes);
  return votes;
}

std::string Repeated(const std::string& line, int times) {
  std::string lines;
  for (int i = 0; i < times; ++i) lines += line;
  return lines;
}

class FollowerStory : public testing::TestWithParam<Story> {};

TEST_P(FollowerStory, ShowsWhatTheFilesHold) {
  const Story& story = GetParam();
  PoolFiles files;
  std::vector<std::string> paths;
  for (const std::string& name : story.files) paths.push_back(files.Path(name));
  PoolFollower follower(paths, TallyRules{Policy::kAll, Anonymous::kCount, 3});
  for (std::size_t i = 0; i < story.steps.size(); ++i) {
    const Step& step = story.steps[i];
    switch (step.act) {
      case Act::kAppend:
        files.Append(step.file, step.bytes);
        break;
      case Act::kRewrite:
        files.Rewrite(step.file, step.bytes);
        break;
      case Act::kReplace:
        files.Replace(step.file, step.bytes);
        break;
      case Act::kRemove:
        files.Remove(step.file);
        break;
    }
    follower.Update();
    Snapshot shown = follower.Take();
    EXPECT_EQ(OptionVotes(shown), step.votes) << "step " << i;
    EXPECT_EQ(shown.unreadable, step.unreadable) << "step " << i;
    EXPECT_EQ(shown.otherVotes, step.other) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pools, FollowerStory,
    testing::Values(
        Story{"PartialLastLineWaitsForItsLineEnd",
              {"pool"},
              {{Act::kAppend, "pool", "111,1\r\n222,2", {0, 1, 0, 0}},
               {Act::kAppend, "pool", "\r", {0, 1, 0, 0}},
               {Act::kAppend, "pool", "\n", {0, 1, 1, 0}}}},
        Story{"LfOnlyLinesCountLikeCrLf",
              {"pool"},
              {{Act::kAppend, "pool", "111,1\r\n222,2\n333,3\n", {0, 1, 1, 1}}}},
        Story{"EmptyCallerIdIsAVote",
              {"pool"},
              {{Act::kAppend, "pool", ",2\r\n,0\r\n", {1, 0, 1, 0}}}},
        Story{"UnreadableLinesAreCountedNotDropped",
              {"pool"},
              {{Act::kAppend,
                "pool",
                "abc\r\n111,\r\n111,12\r\na,b,1\r\n\r\n111,x\r\n111,1\r\r\n1,1 \r\n",
                {0, 0, 0, 0},
                8},
               {Act::kAppend, "pool", "111,1\r\n", {0, 1, 0, 0}, 8}}},
        Story{"DigitsAboveOptionsCountApart",
              {"pool"},
              {{Act::kAppend, "pool", "111,7\r\n222,9\r\n333,3\r\n", {0, 0, 0, 1}, 0, 2}}},
        Story{"OverlongLineIsOneUnreadableLine",
              {"pool"},
              {{Act::kAppend, "pool", std::string(5000, '5'), {0, 0, 0, 0}, 1},
               {Act::kAppend, "pool", std::string(3000, '5') + ",1\r\n222,2\r\n", {0, 0, 1, 0}, 1},
               {Act::kAppend, "pool", std::string(4200, '5') + ",1\r\n", {0, 0, 1, 0}, 2}}},
        Story{"TruncatedThenRewrittenIsReadAgain",
              {"pool"},
              {{Act::kAppend, "pool", "111,1\r\n222,2\r\n333,3\r\n", {0, 1, 1, 1}},
               {Act::kRewrite, "pool", "", {0, 0, 0, 0}},
               {Act::kAppend, "pool", "444,0\r\n", {1, 0, 0, 0}}}},
        Story{"RewrittenInPlaceLongerIsReadAgain",
              {"pool"},
              {{Act::kAppend, "pool", "111,1\r\n", {0, 1, 0, 0}},
               {Act::kRewrite, "pool", "111,2\r\n222,2\r\n", {0, 0, 2, 0}}}},
        // The last line and the bytes before it stay as they were: only the file's change
        // time tells.
        Story{"RewrittenInPlaceToTheSameSizeIsReadAgain",
              {"pool"},
              {{Act::kAppend, "pool", "111,1\r\n" + Repeated("222,2\r\n", 12), {0, 1, 12, 0}},
               {Act::kRewrite, "pool", "111,3\r\n" + Repeated("222,2\r\n", 12), {0, 0, 12, 1}},
               {Act::kAppend, "pool", "333,0\r\n", {1, 0, 12, 1}}}},
        Story{"ReplacedByAnotherFileIsReadAgain",
              {"pool"},
              {{Act::kAppend, "pool", "111,1\r\n222,1\r\n", {0, 2, 0, 0}},
               {Act::kReplace, "pool", "111,1\r\n222,1\r\n333,0\r\n", {1, 2, 0, 0}},
               {Act::kAppend, "pool", "444,3\r\n", {1, 2, 0, 1}}}},
        Story{"RemovedFileCountsNothingUntilItComesBack",
              {"pool"},
              {{Act::kAppend, "pool", "111,1\r\n", {0, 1, 0, 0}},
               {Act::kRemove, "pool", "", {0, 0, 0, 0}},
               {Act::kAppend, "pool", "222,2\r\n", {0, 0, 1, 0}}}},
        Story{"AFileNamedTwiceCountsOnce",
              {"pool", "pool"},
              {{Act::kAppend, "pool", "111,1\r\n", {0, 1, 0, 0}},
               {Act::kAppend, "pool", "222,1\r\n", {0, 2, 0, 0}}}},
        Story{"SeveralFilesCountTogether",
              {"a", "b"},
              {{Act::kAppend, "a", "111,1\r\n", {0, 1, 0, 0}},
               {Act::kAppend, "b", "222,1\r\n333,2\r\n", {0, 2, 1, 0}},
               {Act::kRewrite, "b", "", {0, 1, 0, 0}},
               {Act::kAppend, "a", "444,0\r\n", {1, 1, 0, 0}}}}),
    [](const testing::TestParamInfo<Story>& param) { return std::string(param.param.name); });

TEST(PoolFollower, ReportsAMissingFileAndReadsItOnceItExists) {
  PoolFiles files;
  PoolFollower follower({files.Path("pool")}, {});
  follower.Update();
  Snapshot shown = follower.Take();
  ASSERT_EQ(shown.files.size(), 1u);
  EXPECT_EQ(shown.files[0].problem, "No such file or directory");
  files.Append("pool", "111,2\r\n");
  EXPECT_TRUE(follower.Update());
  shown = follower.Take();
  EXPECT_EQ(shown.files[0].problem, "");
  EXPECT_EQ(shown.files[0].bytesRead, 7u);
  EXPECT_EQ(shown.total, 1u);
}

// A pool file that names a named pipe must not hold the count until someone writes to it.
TEST(PoolFollower, ANamedPipeIsNoPoolFileAndIsNeverWaitedOn) {
  PoolFiles files;
  FifoRescue pipe(files.Path("pipe"));
  ASSERT_TRUE(pipe.Made());
  PoolFollower follower({files.Path("pipe")}, {});
  follower.Update();
  Snapshot shown = follower.Take();
  ASSERT_EQ(shown.files.size(), 1u);
  EXPECT_EQ(shown.files[0].problem, "not a regular file");
  EXPECT_FALSE(pipe.Rescued());
}

TEST(PoolFollower, LinesAcrossReadChunksAreWhole) {
  // Lines of every length, so that many straddle the reader's chunk boundaries.
  PoolFiles files;
  std::string pool;
  std::vector<std::uint64_t> expected(4, 0);
  for (int i = 0; pool.size() < 3'000'000; ++i) {
    pool += std::string(static_cast<std::size_t>(i % 37), '7') + "," + std::to_string(i % 4) +
            (i % 5 == 0 ? "\n" : "\r\n");
    ++expected[static_cast<std::size_t>(i % 4)];
  }
  files.Append("pool", pool);
  PoolFollower follower({files.Path("pool")}, {});
  follower.Update();
  Snapshot shown = follower.Take();
  EXPECT_EQ(OptionVotes(shown), expected);
  EXPECT_EQ(shown.unreadable, 0u);
  EXPECT_EQ(shown.files[0].bytesRead, pool.size());
}

TEST(PoolFollower, SaysWhichFileItCountedOnce) {
  PoolFiles files;
  files.Append("pool", "111,1\r\n");
  fs::create_symlink(files.Path("pool"), files.Path("link"));
  PoolFollower follower({files.Path("pool"), files.Path("link")}, {});
  follower.Update();
  Snapshot shown = follower.Take();
  EXPECT_EQ(shown.total, 1u);
  EXPECT_EQ(shown.files[1].problem, "the same file as " + files.Path("pool") + ", counted once");
  EXPECT_TRUE(shown.files[1].sameAsEarlier);
  EXPECT_FALSE(shown.files[0].sameAsEarlier);
}

TEST(PoolFollower, UnchangedFileIsNoChange) {
  PoolFiles files;
  files.Append("pool", "111,2\r\n222,");
  PoolFollower follower({files.Path("pool")}, {});
  EXPECT_TRUE(follower.Update());
  EXPECT_FALSE(follower.Update());
  std::uint64_t version = follower.Take().version;
  files.Append("pool", "1\r\n");
  EXPECT_TRUE(follower.Update());
  EXPECT_GT(follower.Take().version, version);
}

TEST(PoolFollower, NewRulesCountTheWholeFileAgain) {
  PoolFiles files;
  files.Append("pool", "111,1\r\n111,2\r\n");
  PoolFollower follower({files.Path("pool")}, {});
  follower.Update();
  EXPECT_EQ(follower.Take().total, 2u);
  follower.SetRules({Policy::kLast, Anonymous::kCount, 3});
  follower.Update();
  Snapshot shown = follower.Take();
  EXPECT_EQ(shown.rules.policy, Policy::kLast);
  EXPECT_EQ(OptionVotes(shown), (std::vector<std::uint64_t>{0, 0, 1, 0}));
  EXPECT_EQ(shown.setAsideRepeats, 1u);
}

TEST(PoolFollower, CountsArrivalsPerMinuteButNotTheFirstRead) {
  using namespace std::chrono_literals;
  PoolFiles files;
  files.Append("pool", "111,1\r\n222,1\r\n");
  PoolFollower follower({files.Path("pool")}, {});
  auto start = PoolFollower::Clock::time_point() + 1000h;
  follower.Update(start);
  EXPECT_EQ(follower.Take(start).votesPerMinute, (std::vector<std::uint32_t>{0}));
  files.Append("pool", "333,1\r\nbroken\r\n");
  follower.Update(start + 10s);
  files.Append("pool", "444,1\r\n555,2\r\n");
  follower.Update(start + 70s);
  EXPECT_EQ(follower.Take(start + 70s).votesPerMinute, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(follower.Take(start + 190s).votesPerMinute, (std::vector<std::uint32_t>{1, 2, 0, 0}));
  // An hour later only the last sixty minutes are kept.
  files.Append("pool", "666,1\r\n");
  follower.Update(start + 5h);
  std::vector<std::uint32_t> hour = follower.Take(start + 5h).votesPerMinute;
  ASSERT_EQ(hour.size(), 60u);
  EXPECT_EQ(hour.back(), 1u);
  EXPECT_EQ(hour.front(), 0u);
}

}  // namespace
}  // namespace results
