// The conversation with a modem that sends several results in one write, on a bare
// pseudo-terminal whose other end the test writes as the modem.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/tapi/modem/ModemTalk.h"

namespace modemline {
namespace {

using namespace std::chrono_literals;

class ModemTalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[64];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    std::string error;
    ASSERT_EQ(port_.Open(name, 115200, FlowControl::kRtsCts, &error), 0) << error;
  }
  void TearDown() override {
    if (modem_.joinable()) modem_.join();
    port_.Close();
    ::close(slave_);
    ::close(master_);
  }
  // The modem answers `reply`, in one write, once it has heard `command`.
  void AnswerOnce(const std::string& command, const std::string& reply) {
    modem_ = std::thread([this, command, reply] {
      std::string heard;
      for (int i = 0; i < 300 && heard.find(command) == std::string::npos; ++i) {
        pollfd pfd{master_, POLLIN, 0};
        if (::poll(&pfd, 1, 10) == 1) {
          char buffer[256];
          ssize_t n = ::read(master_, buffer, sizeof buffer);
          if (n > 0) heard.append(buffer, static_cast<std::size_t>(n));
        }
      }
      ASSERT_EQ(::write(master_, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    });
  }

  int master_ = -1, slave_ = -1;
  SerialPort port_;
  std::thread modem_;
  std::vector<ModemInput> heard_;
  ModemTalk talk_{port_, [this](const ModemInput& input) { heard_.push_back(input); }};
};

TEST_F(ModemTalkTest, AResultThatCameWithAnEarlierOneIsStillTheNextResult) {
  // A late VCON of going off-hook, and the CONNECT of AT+VTX right behind it.
  AnswerOnce("AT+VTX\r", "\r\nVCON\r\n\r\nCONNECT\r\n");
  EXPECT_EQ(talk_.Command("AT+VTX", 2s).result, Result::kVcon);
  EXPECT_EQ(talk_.AwaitResult(1s).result, Result::kConnect);
}

TEST_F(ModemTalkTest, WhatFollowsAResultReachesTheLineAtTheNextPump) {
  AnswerOnce("AT+VLS=1\r", "\r\nOK\r\n\r\nRING\r\n\x10/");
  EXPECT_TRUE(talk_.Command("AT+VLS=1", 2s).Ok());
  talk_.Pump(0ms);
  ASSERT_EQ(heard_.size(), 2u);
  EXPECT_EQ(heard_[0].line, "RING");
  EXPECT_EQ(heard_[1].code, '/');
}

}  // namespace
}  // namespace modemline
