// tools/test-call as an operator runs it: one real call to a running `quorvane --console`,
// its report, its exit status and the pool line it finds.
#include <gtest/gtest.h>

#include <thread>

#include "FreePort.h"
#include "QuorvaneConsole.h"
#include "support/FifoRescue.h"

namespace {

using namespace std::chrono_literals;

struct TestCallCase {
  const char* name;
  const char* lineKeys;  // more keys of the line's lines.ini section
  std::vector<std::string> args;
  bool callElsewhere;  // a port where nothing answers
  int exitStatus;
  std::vector<std::string> reported;
  std::string pool;
  int timeoutSeconds = 2;
  double greetingSeconds = 0.8;
  // Quorvane is stopped (as Deactivate stops the line) while its greeting plays.
  bool stopDuringGreeting = false;
};

void PrintTo(const TestCallCase& c, std::ostream* out) { *out << c.name; }

class TestCallTest : public ::testing::TestWithParam<TestCallCase> {};

TEST_P(TestCallTest, ReportsTheCallAndExitsZeroOnlyForARecordedVote) {
  const TestCallCase& c = GetParam();
  peers::TempFolder folder;
  std::uint16_t port = peers::FreeUdpPort();
  e2e::PollSetup setup;
  setup.linesIni = "[poll]\ntype=sip\nlisten=127.0.0.1:" + std::to_string(port) + "\n" + c.lineKeys;
  setup.greeting = e2e::Sweep(c.greetingSeconds, 300, 1200, 9000);
  setup.timeoutSeconds = c.timeoutSeconds;
  setup.goodbye = e2e::Sweep(0.5, 2500, 1500, 9000);
  e2e::QuorvaneConsole quorvane(folder, setup);
  ASSERT_TRUE(quorvane.WaitForLine("Starting monitoring thread.")) << quorvane.Diagnostics();

  std::vector<std::string> argv = {QUORVANE_TEST_CALL, "--settings", folder.File("quorvane.INI")};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  if (c.callElsewhere) {
    argv.push_back("--to");
    argv.push_back("sip:poll@127.0.0.1:" + std::to_string(peers::FreeUdpPort()));
  }
  peers::ChildProcess testCall("test-call", argv, folder.Path());
  if (c.stopDuringGreeting) {
    ASSERT_TRUE(quorvane.WaitForLine("Initializing greeting message.")) << quorvane.Diagnostics();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(quorvane.Stop(), 0) << quorvane.Diagnostics();
  }
  std::optional<int> status = testCall.Wait(120s);
  std::string said = testCall.Output() + testCall.Errors();
  ASSERT_TRUE(status.has_value()) << said;
  EXPECT_EQ(*status, c.exitStatus) << said << quorvane.Diagnostics();
  for (const std::string& text : c.reported)
    EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
  EXPECT_EQ(quorvane.Pool(), c.pool);
  if (!c.stopDuringGreeting) {
    EXPECT_EQ(quorvane.Stop(), 0) << quorvane.Diagnostics();
  }
}

// A pool file Quorvane would never write to is said at once, and a named pipe is never
// opened: reading it would hold the tool for ever.
TEST(TestCall, APoolFileThatIsNoRegularFileIsRefusedBeforeTheCall) {
  peers::TempFolder folder;
  FifoRescue pipe(folder.File("pipe"));
  ASSERT_TRUE(pipe.Made());
  peers::ChildProcess testCall(
      "test-call",
      {QUORVANE_TEST_CALL, "--settings", folder.File("quorvane.INI"), "--pool", "pipe", "--to",
       "sip:poll@127.0.0.1:" + std::to_string(peers::FreeUdpPort())},
      folder.Path());
  std::optional<int> status = testCall.Wait(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 2) << testCall.Output();
  EXPECT_EQ(testCall.Errors(),
            "test-call: the pool file " + folder.File("pipe") + " is not a regular file\n");
  EXPECT_FALSE(pipe.Rescued());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, TestCallTest,
    ::testing::Values(
        // Without --to it calls the line's own listen address from lines.ini.
        TestCallCase{"Vote",
                     "",
                     {"2", "--caller", "4242"},
                     false,
                     0,
                     {"answered:            yes (200 OK)", "greeting heard:      yes, ", "(PCMU)",
                      "key pressed:         2", "hung up by Quorvane: yes",
                      "pool line:           4242,2", "the vote was recorded"},
                     "4242,2\r\n"},
        TestCallCase{"KeyBeyondTheOptions",
                     "",
                     {"7"},
                     false,
                     1,
                     {"greeting heard:      yes, ", "hung up by Quorvane: yes",
                      "keys 0 to options=3", "no vote recorded"},
                     ""},
        TestCallCase{"RefusedCaller",
                     "allow=192.0.2.1\n",
                     {},
                     false,
                     1,
                     {"answered:            no (403 Forbidden)", "allow=192.0.2.1",
                      "allow= replaces the default", "no vote recorded"},
                     ""},
        // Nothing answers its registrations; calls from elsewhere are refused all the same.
        TestCallCase{"RefusedByARegisteringLine",
                     "registrar=sip:127.0.0.2:9\nuser=poll\npassword=secret\n",
                     {},
                     false,
                     1,
                     {"answered:            no (403 Forbidden)",
                      "takes calls only from its registrar", "allow= replaces"},
                     ""},
        TestCallCase{
            "NobodyAnswers",
            "",
            {},
            true,
            1,
            {"answered:            no (no answer from sip:poll@127.0.0.1:", "no vote recorded"},
            ""},
        TestCallCase{"BadKey", "", {"x"}, false, 2, {"KEY is one of"}, ""},
        // The call ends before the greeting's end is heard: the report says how.
        TestCallCase{"NoTimeForAKey",
                     "",
                     {},
                     false,
                     1,
                     {"greeting heard:      yes, ",
                      "key pressed:         no: Quorvane hung up as soon as the greeting ended",
                      "timeout=0 in the settings", "hung up by Quorvane: yes", "no vote recorded"},
                     "",
                     0},
        TestCallCase{"StoppedDuringTheGreeting",
                     "",
                     {},
                     false,
                     1,
                     {"greeting heard:      yes, ", "key pressed:         no: Quorvane hung up 1.",
                      " s into the greeting of 6.00 s", "a Deactivate", "hung up by Quorvane: yes",
                      "no vote recorded"},
                     "",
                     2,
                     6.0,
                     true}),
    [](const ::testing::TestParamInfo<TestCallCase>& call) {
      return std::string(call.param.name);
    });

}  // namespace
