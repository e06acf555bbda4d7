// tools/modem-emulator as a user runs it: it prints the port, and its commands on standard
// input ring that port with caller ID and show the transcript.
#include <gtest/gtest.h>

#include <thread>

#include "ChildProcess.h"
#include "SerialPort.h"

namespace {

using namespace std::chrono_literals;

TEST(ModemEmulatorTool, RingsThePortItPrintsAndShowsWhatItWasSent) {
  peers::TempFolder folder;
  // Commands typed a little apart, as a user would, while the test plays the computer; the
  // tool rings every five seconds, as a line does.
  std::string typed =
      "(sleep 1; echo 'ring 5551234 JANE 2'; sleep 6; echo transcript; echo bogus; echo quit) | " +
      std::string(QUORVANE_MODEM_EMULATOR) + " --profile v253";
  peers::ChildProcess tool("modem-emulator", {"/bin/bash", "-c", typed}, folder.Path(),
                           {"QUORVANE_BUILD=" + std::string(QUORVANE_BUILD_DIR)});
  std::string path;
  for (int i = 0; i < 100 && path.empty(); ++i) {
    std::string out = tool.Output();
    if (out.find('\n') != std::string::npos) path = out.substr(0, out.find('\n'));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << tool.Output() << tool.Errors();
  modem::SerialPort port(path);
  EXPECT_EQ(port.Command("ATE0+FCLASS=8;+VCID=1"), "ATE0+FCLASS=8;+VCID=1\r\r\nOK\r\n");
  EXPECT_EQ(port.ReadUntil("RING\r\n\r\nRING\r\n", 8s),
            "\r\nRING\r\n\r\nDATE=1218\r\nTIME=1832\r\nNMBR=5551234\r\nNAME=JANE\r\n\r\nRING\r\n");
  EXPECT_EQ(tool.Wait(10s), 0) << tool.Errors();
  std::string out = tool.Output();
  EXPECT_NE(out.find("  ATE0+FCLASS=8;+VCID=1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("hangup b|d|s|l|L"), std::string::npos) << out;  // help after a bad command
  EXPECT_NE(tool.Errors().find("put port=" + path), std::string::npos);
}

}  // namespace
