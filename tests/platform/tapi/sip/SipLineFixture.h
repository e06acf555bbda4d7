#pragma once
// A SIP line opened by the test, SIPp callers on loopback, and an RTP port that hears what
// the line sends.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FreePort.h"
#include "LineEventLog.h"
#include "RtpReceiver.h"
#include "Sipp.h"
#include "TestSource.h"
#include "platform/tapi/sip/SipProvider.h"
#include "platform/wave/DeviceRegistry.h"

namespace sipline {

using namespace std::chrono_literals;

inline const std::string kDtmfPcaps = "/usr/share/sip-tester/";

class SipLineTest : public ::testing::Test {
 protected:
  void OpenLine(std::map<std::string, std::string> keys = {}) {
    keys.emplace("listen", "127.0.0.1:" + std::to_string(sipPort_));
    keys.emplace("type", "sip");
    line_ = MakeSipLine({"test", keys}, folder_.File("lines.ini"));
    ASSERT_TRUE(line_);
    ASSERT_EQ(line_->Open(&events_), 0);
  }
  void TearDown() override {
    if (line_) line_->Close();
  }
  std::unique_ptr<peers::Sipp> Call(const std::string& name, const std::string& scenario,
                                    std::map<std::string, std::string> keys = {}) {
    return CallAt(sipPort_, name, scenario, std::move(keys));
  }
  // A call to another address than the line's (a registrar that routes it there).
  std::unique_ptr<peers::Sipp> CallAt(std::uint16_t port, const std::string& name,
                                      const std::string& scenario,
                                      std::map<std::string, std::string> keys = {},
                                      const std::string& localIp = "127.0.0.1") {
    keys.emplace("rtp_port", std::to_string(rtp_.Port()));
    return std::make_unique<peers::Sipp>(folder_, name, scenario, port, keys, localIp);
  }
  static void ExpectSucceeded(peers::Sipp& sipp) {
    std::optional<int> status = sipp.Wait();
    EXPECT_EQ(status, 0) << sipp.Diagnostics();
  }
  // Answers the next offered call and waits until it is connected.
  tapi::ProviderCallId AnswerNextCall(size_t n = 0) {
    tapi::ProviderCallId call = events_.WaitForOffer(n);
    EXPECT_NE(call, 0u);
    EXPECT_EQ(line_->Answer(call), 0);
    EXPECT_TRUE(events_.WaitForState(call, LINECALLSTATE_CONNECTED));
    return call;
  }
  std::unique_ptr<wave::Device> OpenDevice(tapi::ProviderCallId call) {
    std::optional<UINT> id = line_->WaveOutDevice(call);
    return id ? wave::CreateWaveOutDevice(*id) : nullptr;
  }

  peers::TempFolder folder_;
  std::uint16_t sipPort_ = peers::FreeUdpPort();
  LineEventLog events_;
  peers::RtpReceiver rtp_;
  std::unique_ptr<tapi::LineProvider> line_;
};

}  // namespace sipline
