#pragma once
// A SIP line opened by the test, SIPp callers on loopback, and an RTP port that hears what
// the line sends.
#include <gtest/gtest.h>

#include <algorithm>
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

// What a line sends while nothing plays, without comfort noise: G.711 silence.
inline bool IsSilence(const peers::RtpPacket& packet) {
  const std::uint8_t zero = packet.payloadType == 8 ? 0xD5 : 0xFF;
  return packet.payload.size() == 160 &&
         std::all_of(packet.payload.begin(), packet.payload.end(),
                     [zero](std::uint8_t code) { return code == zero; });
}

// The playback that starts at the first marked packet: its first `count` packets.
inline std::vector<peers::RtpPacket> Playback(const std::vector<peers::RtpPacket>& packets,
                                              std::size_t count) {
  auto start = std::find_if(packets.begin(), packets.end(),
                            [](const peers::RtpPacket& packet) { return packet.marker; });
  std::size_t left = static_cast<std::size_t>(packets.end() - start);
  return {start, start + static_cast<std::ptrdiff_t>(std::min(count, left))};
}

// One source, one clock: every packet follows the one before by one number and 20 ms.
inline void ExpectOneSteadyStream(const std::vector<peers::RtpPacket>& packets) {
  for (std::size_t i = 1; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(static_cast<std::uint16_t>(packets[i].sequence - packets[i - 1].sequence), 1);
    ASSERT_EQ(packets[i].timestamp - packets[i - 1].timestamp, 160u);
    ASSERT_EQ(packets[i].ssrc, packets[0].ssrc);
  }
}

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
