// The built `quorvane --tally`, from a copy in a folder of its own beside its settings file,
// as an operator runs it on a pool.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class TallyCommand : public testing::Test {
 protected:
  TallyCommand() {
    std::filesystem::copy_file(QUORVANE_EXE, program_);
    folder_.Write("quorvane.INI",
                  "[main]\r\npoolfile=" + folder_.File("pool.txt") + "\r\noptions=2\r\n");
    folder_.Write("pool.txt", "111,1\r\n222,1\r\n111,2\r\n,0\r\n333,5\r\nnoise\r\n");
  }
  void Start(const Strings& arguments) {
    Strings argv = {program_, "--tally"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    child_.emplace("tally", argv, folder_.Path());
  }
  std::optional<int> Run(const Strings& arguments) {
    Start(arguments);
    return child_->Wait(20s);
  }
  bool WaitForOutput(const std::string& text, int times) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string out = child_->Output();
      int found = 0;
      for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
        ++found;
      }
      if (found >= times) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  peers::TempFolder folder_;
  const std::string program_ = folder_.File("quorvane");
  std::optional<peers::ChildProcess> child_;
};

TEST_F(TallyCommand, TableOfTheSettingsPool) {
  ASSERT_EQ(Run({}), 0) << child_->Errors();
  EXPECT_EQ(child_->Output(),
            "Policy: all votes, anonymous callers counted; 0 set aside (0 repeat, 0 anonymous)\n"
            "Option      Votes    Share\n"
            "     0          1    25.0%  ##########\n"
            "     1          2    50.0%  ####################\n"
            "     2          1    25.0%  ##########\n"
            " Total          4\n"
            "Other digits, not options of this poll: 5: 1\n"
            "Unreadable lines: 1\n");
}

TEST_F(TallyCommand, PolicyAndFormatFromItsOptions) {
  folder_.Write("second.txt", "222,2\r\n");
  ASSERT_EQ(Run({"--policy=first", "--anonymous", "drop", "--csv", "pool.txt", "second.txt"}), 0)
      << child_->Errors();
  EXPECT_EQ(child_->Output(),
            "option,votes,share\n0,0,0.0000\n1,2,1.0000\n2,0,0.0000\nother 5,1,\ntotal,2,\n"
            "unreadable,1,\nset aside,3,\npolicy,first,\nanonymous,drop,\n");
}

TEST_F(TallyCommand, APoolNamedTwiceCountsOnce) {
  ASSERT_EQ(Run({"--json", "pool.txt", folder_.File("pool.txt")}), 0);
  EXPECT_NE(child_->Output().find("\"total\":4,"), std::string::npos) << child_->Output();
  EXPECT_EQ(child_->Errors(), "quorvane: " + folder_.File("pool.txt") +
                                  ": the same file as pool.txt, counted once\n");
}

TEST_F(TallyCommand, RefusesWhatItCannotDo) {
  struct Case {
    Strings arguments;
    int exitCode;
    std::string error;
  };
  const Case cases[] = {
      {{"missing.txt"}, 1, "quorvane: missing.txt: No such file or directory\n"},
      {{"--policy", "most"}, 2, "quorvane: --policy takes all, first or last, not \"most\"\n"},
      {{"--anonymous=keep"}, 2, "quorvane: --anonymous takes count or drop, not \"keep\"\n"},
      {{"--csv", "--json"}, 2, "quorvane: --csv and --json exclude each other\n"},
      {{"--labels", "none.txt"}, 2, "quorvane: --labels none.txt: No such file or directory\n"},
      {{"--labels=bad.txt"}, 2, "quorvane: --labels bad.txt: line 2: 7 is named twice\n"},
  };
  folder_.Write("bad.txt", "7=Seven\n7=Sieben\n");
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.arguments), c.exitCode) << c.arguments[0];
    EXPECT_EQ(child_->Errors(), c.error) << c.arguments[0];
    EXPECT_EQ(child_->Output(), "") << c.arguments[0];
  }
}

TEST_F(TallyCommand, NamesFromALabelsFile) {
  folder_.Write("labels.txt", "0=Yes\n1=No\n5=Five\n");
  ASSERT_EQ(Run({"--labels", "labels.txt"}), 0) << child_->Errors();
  EXPECT_EQ(child_->Output(),
            "Policy: all votes, anonymous callers counted; 0 set aside (0 repeat, 0 anonymous)\n"
            "Option  Name      Votes    Share\n"
            "     0  Yes           1    25.0%  ##########\n"
            "     1  No            2    50.0%  ####################\n"
            "     2                1    25.0%  ##########\n"
            " Total                4\n"
            "Other digits, not options of this poll: 5: 1\n"
            "Unreadable lines: 1\n");
  EXPECT_EQ(child_->Errors(),
            "quorvane: the labels name 5, which is no option of this poll (0 to 2); it is shown "
            "as a digit\n");
}

TEST_F(TallyCommand, FollowPrintsAgainWhenAVoteArrives) {
  Start({"--follow", "--json"});
  ASSERT_TRUE(WaitForOutput("\"total\":4", 1)) << child_->Errors();
  std::ofstream(folder_.File("pool.txt"), std::ios::app | std::ios::binary) << "444,2\r\n";
  ASSERT_TRUE(WaitForOutput("\"total\":5", 1)) << child_->Output();
  // A line still being written is no vote yet.
  std::ofstream(folder_.File("pool.txt"), std::ios::app | std::ios::binary) << "555,2";
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(child_->Output().find("\"total\":6"), std::string::npos);
  std::ofstream(folder_.File("pool.txt"), std::ios::app | std::ios::binary) << "\r\n";
  ASSERT_TRUE(WaitForOutput("\"total\":6", 1)) << child_->Output();
  EXPECT_EQ(child_->Stop(true), 0);
}

}  // namespace
