#pragma once
// SIPp (Debian's sip-tester) placing one call on loopback from a scenario of the test.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess.h"

namespace peers {

class Sipp {
 public:
  // Calls targetIp:targetPort once, its SIP from `localIp` (another loopback address
  // makes another caller). `keys` fill the scenario's [name] fields. `transport`: u1, t1
  // (TCP) or l1 (TLS, with cacert.pem and cakey.pem of the folder as its certificate).
  Sipp(const TempFolder& folder, const std::string& name, const std::string& scenario,
       std::uint16_t targetPort, const std::map<std::string, std::string>& keys = {},
       const std::string& localIp = "127.0.0.1", const std::string& targetIp = "127.0.0.1",
       const std::string& transport = "u1");

  // SIPp's exit status: 0 when the call went as the scenario says.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // What SIPp said, for a failing test's message.
  std::string Diagnostics() const;
  std::uint16_t SipPort() const { return sipPort_; }
  std::uint16_t MediaPort() const { return mediaPort_; }

 private:
  const TempFolder& folder_;
  std::string name_;
  std::uint16_t sipPort_;
  std::uint16_t mediaPort_;
  std::unique_ptr<ChildProcess> process_;
};

// Pieces of UAC scenarios. Messages use SIPp's own fields ([call_id], [last_To:], ...);
// [caller] is the From user and [rtp_port] the port the caller's SDP offers.
namespace sipp {

// An offer of PCMU, PCMA and telephone-event 101 on [rtp_port].
std::string OfferAll();
// An offer of exactly `formats` (an "m=" format list) with `attributes` lines after it.
std::string Offer(const std::string& formats, const std::string& attributes);

std::string Scenario(const std::string& steps);
// `body` is of `contentType` (a multipart one holds its SDP as a part).
std::string SendInvite(const std::string& body, const std::string& extraHeaders = "",
                       const std::string& contentType = "application/sdp");
// 100 and 180 optional, then the final `status` (with rrs for the dialog's route).
std::string ExpectAnswer(int status = 200);
std::string SendAck(const std::string& extraHeaders = "", int cseq = 1);
// ACK for a non-2xx final answer (same transaction).
std::string SendAckForFailure();
std::string SendBye(int cseq = 3);
// A re-INVITE in the call's dialog, and the ACK of its failure (same transaction).
std::string SendReinvite(const std::string& sdp, int cseq);
std::string SendAckForFailedReinvite(int cseq);
std::string ExpectOk(const std::string& forMethod = "");
std::string ExpectBye();  // and answer it 200
std::string SendCancel();
std::string SendInfo(const std::string& contentType, const std::string& body, int cseq = 2);
std::string PlayPcap(const std::string& path);
std::string Pause(int milliseconds);

}  // namespace sipp

}  // namespace peers
