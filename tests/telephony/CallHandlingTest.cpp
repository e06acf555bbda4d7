// What the monitor does with the calls of its line: keys, votes, caller IDs, hang-ups.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "MonitorFixture.h"
#include "support/FifoRescue.h"

namespace telephony_test {
namespace {

using Strings = std::vector<std::string>;
using CallHandling = Monitor;

struct KeysCase {
  const char* options;
  std::string pool;  // what the keys 0-9, *, #, A-D append
};

void PrintTo(const KeysCase& keys, std::ostream* out) { *out << "options=" << keys.options; }

class Keys : public Monitor, public testing::WithParamInterface<KeysCase> {};

// Every key of one call reaches the monitor: pressed at a person's pace (the line passes on
// no more), on a line whose hang-up takes a while, so that the call a second vote closes is
// not yet released while its keys wait. The pool shows which keys counted as votes.
TEST_P(Keys, OnlyDigitsUpToTheOptionCountAreVotes) {
  WriteSettings({{"options", GetParam().options}});
  {
    std::ofstream pool(PoolPath(), std::ios::binary);
    pool << "earlier,1\r\nno line end";
  }
  Start();
  line_->SetIdleOnDrop(false);
  ProviderCallId call = AnsweredCall("5551234");
  for (char key : std::string("0123456789*#ABCD")) {
    line_->Press(call, std::string(1, key));
    std::this_thread::sleep_for(100ms);
  }
  line_->Lose();  // handled once every key has been
  ASSERT_TRUE(log_.WaitForLine("Line closed."));
  EXPECT_EQ(Pool(), "earlier,1\r\nno line end" + GetParam().pool);
}

std::string Votes(const std::string& digits) {
  std::string pool;
  for (char digit : digits) pool += std::string("5551234,") + digit + "\r\n";
  return pool;
}

INSTANTIATE_TEST_SUITE_P(OptionCounts, Keys,
                         testing::Values(KeysCase{"3", Votes("0123")},
                                         KeysCase{"9", Votes("0123456789")}, KeysCase{"-1", ""}),
                         [](const testing::TestParamInfo<KeysCase>& param) {
                           std::string count = param.param.options;
                           return count[0] == '-' ? "Minus" + count.substr(1) : count;
                         });

TEST_F(CallHandling, AVoteIsRecordedAndTheGoodbyeEndsTheCall) {
  Start();
  ProviderCallId call = AnsweredCall("5551234");
  line_->Press(call, "2");
  ASSERT_TRUE(log_.WaitForLine("Idle call droped."));
  EXPECT_EQ(Pool(), "5551234,2\r\n");
  EXPECT_EQ(MonitorLines(),
            (Strings{"Configuration loaded.", "Telephony Initialized.",
                     "Telephone line take over complete.", "Starting monitoring thread.",
                     "Incomming Call....", "Incomming Call Offer....", "Ringing...", "5551234",
                     "Initializing Digit monitoring.", "Call Connected.", "Call closed.",
                     "Idle call droped."}));
  CallTrace trace = line_->Trace(call);
  EXPECT_EQ(trace.answers, 1);
  EXPECT_TRUE(trace.released);
  // The greeting, then the goodbye, on the call's own device.
  auto playbacks = lines_.Capture().Playbacks();
  ASSERT_GE(playbacks.size(), 2u);
  EXPECT_EQ(playbacks.front().Samples().front(), kGreetingSample);
  EXPECT_EQ(playbacks.back().Samples().front(), kGoodbyeSample);
}

TEST_F(CallHandling, AnyOtherKeyReplaysThePromptAndKeepsTheCall) {
  Start();
  ProviderCallId call = AnsweredCall("5551234");
  line_->Press(call, "#");
  ASSERT_TRUE(log_.WaitForLine("Playing GoodBye."));
  ASSERT_TRUE(log_.WaitForLine("Initializing greeting message.", 2));
  EXPECT_EQ(line_->Trace(call).drops, 0);
  EXPECT_EQ(Pool(), "");
}

TEST_F(CallHandling, ACallWithoutCallerIdVotesWithAnEmptyOne) {
  Start();
  ProviderCallId call = AnsweredCall("");
  line_->Press(call, "2");
  ASSERT_TRUE(log_.WaitForLine("Call closed."));
  EXPECT_EQ(Pool(), ",2\r\n");
  Strings lines = MonitorLines();
  auto ringing = std::find(lines.begin(), lines.end(), "Ringing...");
  ASSERT_NE(ringing, lines.end());
  EXPECT_EQ(*(ringing + 1), "");
}

// The log shows the caller ID as it came; a pool entry stays two fields.
TEST_F(CallHandling, ControlCharactersOfACallerIdReachNeitherLogNorPoolAndCommasNoPool) {
  Start();
  ProviderCallId call = AnsweredCall(std::string("555\r\n666,9\x7f\x1b[2J\t7\0tail", 22));
  line_->Press(call, "2");
  ASSERT_TRUE(log_.WaitForLine("Call closed."));
  EXPECT_EQ(Pool(), "5556669[2J7,2\r\n");
  EXPECT_EQ(log_.CountLine("555666,9[2J7"), 1u);
}

// The goodbye still plays and the activity log stays as it was, but standard error says
// which vote was lost and why. A named pipe could hold the call forever: it is never opened
// for writing, whether someone reads it or not.
TEST_F(CallHandling, AnEntryThatCannotBeWrittenIsLostButNotSilently) {
  const std::string lonelyPipe = folder_.Path("lonely.pipe"), readPipe = folder_.Path("read.pipe");
  FifoRescue lonely(lonelyPipe), read(readPipe);
  ASSERT_TRUE(lonely.Made() && read.Made());
  int reader = ::open(readPipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::filesystem::create_directory(folder_.Path("folder.txt"));
  const std::pair<std::string, std::string> cases[] = {
      {"", "no pool file is set"},
      {folder_.Path("missing/pool.txt"), "No such file or directory"},
      {lonelyPipe, "it is a named pipe, not a regular file"},
      {readPipe, "it is a named pipe, not a regular file"},
      {folder_.Path("folder.txt"), "it is a folder, not a regular file"},
  };
  size_t runs = 0;
  for (const auto& [pool, why] : cases) {
    SCOPED_TRACE(pool);
    WriteSettings({{"poolfile", pool}});
    testing::internal::CaptureStderr();
    Start();
    ProviderCallId call = AnsweredCall("5551234");
    line_->Press(call, "1");
    ASSERT_TRUE(log_.WaitForLine("Idle call droped.", ++runs));  // the goodbye ended the call
    Stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pool: the vote \"5551234,1\" was lost: " + pool + ": " + why + "\n");
  }
  EXPECT_EQ(log_.CountLine("Playing GoodBye."), runs);
  EXPECT_EQ(log_.CountLine("Call closed."), 2 * runs);  // each goodbye's end, and each stop
  EXPECT_EQ(log_.CountLine("5551234"), runs);
  EXPECT_FALSE(std::filesystem::exists(folder_.Path("missing")));
  EXPECT_FALSE(lonely.Rescued());
  char got;
  EXPECT_LE(::read(reader, &got, 1), 0);  // nothing reached the reader
  ::close(reader);
}

TEST_F(CallHandling, EachRingAnswersAgainAndStartsTheGreetingAnew) {
  WritePrompts(10s, 250ms);
  Start();
  ProviderCallId call = AnsweredCall("5551234");
  line_->Ring();
  ASSERT_TRUE(log_.WaitForLine("Initializing Digit monitoring.", 2));
  ASSERT_TRUE(log_.WaitForLine("Initializing greeting message.", 2));
  EXPECT_EQ(log_.CountLine("Ringing..."), 2u);
  EXPECT_EQ(log_.CountLine("5551234"), 2u);
  EXPECT_EQ(log_.CountLine("Wave thread closed"), 1u);  // the first greeting's player
  EXPECT_EQ(line_->Trace(call).answers, 1);             // the service refused the second answer
  EXPECT_EQ(line_->Trace(call).drops, 0);
}

TEST_F(CallHandling, AHangUpDuringTheGreetingLeavesThePlayerToTimeOut) {
  WritePrompts(1s, 250ms);
  Start();
  ProviderCallId call = AnsweredCall("5551234");
  line_->HangUp(call);
  ASSERT_TRUE(log_.WaitForLine("Call closed."));
  EXPECT_TRUE(Before("Call disconnected.", "Idle call droped."));
  EXPECT_TRUE(Before("Idle call droped.", "Timeout... Closing call."));
  EXPECT_TRUE(Before("Timeout... Closing call.", "Call closed."));
  EXPECT_TRUE(line_->Trace(call).released);
}

TEST_F(CallHandling, ALostLineTakesNoFurtherCalls) {
  Start();
  ProviderCallId call = AnsweredCall("5551234");
  line_->Lose();
  ASSERT_TRUE(log_.WaitForLine("Line closed."));
  EXPECT_TRUE(line_->WaitFor(call, [](const CallTrace& t) { return t.released; }));
  EXPECT_EQ(line_->Offer("5550000"), 0u);
  Stop();
  EXPECT_EQ(Lines().back(), "Monitoring thread closed");
  EXPECT_FALSE(line_->IsOpen());
}

TEST_F(CallHandling, ANewCallDuringThePreviousGoodbyeIsNotClosedByIt) {
  WritePrompts(250ms, 4s);
  WriteSettings({{"timeout", "5"}});
  Start();
  ProviderCallId first = AnsweredCall("5551111");
  line_->Press(first, "1");
  ASSERT_TRUE(log_.WaitForLine("Playing GoodBye."));
  line_->HangUp(first);
  ASSERT_TRUE(line_->WaitFor(first, [](const CallTrace& t) { return t.released; }));

  ProviderCallId second = AnsweredCall("5552222");  // stops the player in its goodbye
  line_->Press(second, "*");
  ASSERT_TRUE(log_.WaitForLine("Playing GoodBye.", 2));
  EXPECT_EQ(line_->Trace(second).drops, 0);
  EXPECT_EQ(log_.CountLine("Call closed."), 0u);

  line_->Press(second, "3");
  ASSERT_TRUE(line_->WaitFor(second, [](const CallTrace& t) { return t.drops == 1; }));
  EXPECT_EQ(Pool(), "5551111,1\r\n5552222,3\r\n");
}

}  // namespace
}  // namespace telephony_test
