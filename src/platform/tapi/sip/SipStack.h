#pragma once
// The loop side of a SIP line: the SIP stack on its UDP, TCP and TLS addresses, the
// registration, the screening of requests (400, 413, 513) and of INVITEs (403, 486, 488) and
// the line's calls. Lives on the loop thread.
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/sip/AddressFilter.h"
#include "platform/tapi/sip/CallReports.h"
#include "platform/tapi/sip/DtlsIdentity.h"
#include "platform/tapi/sip/LargeRequests.h"
#include "platform/tapi/sip/Re.h"
#include "platform/tapi/sip/RtpOutput.h"
#include "platform/tapi/sip/SipCall.h"
#include "platform/tapi/sip/SipConfig.h"
#include "platform/tapi/sip/SipRegistration.h"
#include "platform/tapi/sip/SipTls.h"

namespace sipline {

class SipStack : private CallReports {
 public:
  SipStack(const SipLineConfig& config, LineReports* line);
  ~SipStack() override;
  SipStack(const SipStack&) = delete;
  SipStack& operator=(const SipStack&) = delete;

  // Binds the SIP address and starts registering; an errno value with the reason on
  // standard error when the line cannot work.
  int Start();
  // Commands from the line's callers, tagged with the call; a call that has gone ignores them.
  void Answer(tapi::ProviderCallId call);
  void Drop(tapi::ProviderCallId call);
  void Release(tapi::ProviderCallId call);
  void MonitorKeys(tapi::ProviderCallId call, bool on);
  // Ends every call without reports, unregisters, and ends the loop once the SIP stack has
  // finished its last transactions (or after a grace period).
  void Shutdown();

 private:
  static bool OnDatagram(sa* src, mbuf* datagram, void* arg);
  static bool OnSend(int* err, sa* dst, mbuf* datagram, void* arg);
  static void OnTrace(bool sent, sip_transp transport, const sa* src, const sa* dst,
                      const std::uint8_t* bytes, std::size_t length, void* arg);
  static bool OnAnyRequest(const sip_msg* msg, void* arg);
  static void OnInvite(const sip_msg* msg, void* arg);
  static bool OnRequest(const sip_msg* msg, void* arg);
  static void OnExit(void* arg);
  static void OnGraceOver(void* arg);
  static void OnReap(void* arg);
  std::vector<sa> RecentSources();

  int Listen(const sa& address);
  int ListenWith(SipTransport transport, const sa& address);
  void ShowTheScreenEachSocket();
  void ScreenDatagramsOf(const sip_msg* msg);
  void DropDatagramScreens();
  int ListenOnEveryAddress();
  void TakeInvite(const sip_msg* msg);
  bool RefuseStranger(const sip_msg* msg);
  const char* WhyAStranger(const sip_msg* msg) const;
  std::optional<std::string> RefuseStrangersCancel(const std::string& datagram,
                                                   const sa& source) const;
  bool MayCall(const sa& source) const;
  bool TrustsAssertedIdentity(const sa& source) const;
  bool InCall() const;
  bool LooksUpNames() const;
  std::string ContactUser(const sa& peer) const;
  // The Contact of our answers to a request: where the caller reaches this line again, over
  // the transport and with the scheme the request came with.
  std::string ContactFor(const sip_msg* request) const;
  std::string RegistrationContact() const;
  sa AdvertisedAddress(const sa& peer) const;
  void ScheduleReap();

  // CallReports: the calls' reports pass through to the line.
  void Ringing(tapi::ProviderCallId call) override;
  void Connected(tapi::ProviderCallId call) override;
  void HungUp(tapi::ProviderCallId call) override;
  void Dropped(tapi::ProviderCallId call) override;
  void Key(tapi::ProviderCallId call, char key) override;

  const SipLineConfig& config_;
  LineReports* line_;
  sa listen_{};
  dnsc* dns_ = nullptr;
  tls* tls_ = nullptr;
  std::unique_ptr<DtlsIdentity> dtls_;  // the line's, when its calls take DTLS-SRTP
  struct sip* stack_ = nullptr;
  bool stackClosing_ = false;
  bool stackResurrected_ = false;
  sip_lsnr* screen_ = nullptr;
  std::unique_ptr<LargeRequests> largeRequests_;
  // What each SIP socket receives, before libre parses it, and what it sends; freed before
  // the sockets are.
  struct DatagramScreen {
    SipStack* stack;
    udp_sock* socket;
    udp_helper* helper;
  };
  std::vector<std::unique_ptr<DatagramScreen>> datagramScreens_;
  // Requests answered there, by a hash of their bytes, and the answers: a retransmission gets
  // the same answer again, and the operator reads of it once.
  std::deque<std::pair<std::size_t, std::string>> rawAnswers_;
  std::string probeBranch_;
  sipsess_sock* sessions_ = nullptr;
  sip_lsnr* requests_ = nullptr;
  std::unique_ptr<SipRegistration> registration_;
  AddressFilter registrarAddresses_;
  RtpClock clock_;
  std::map<tapi::ProviderCallId, std::unique_ptr<SipCall>> calls_;
  std::map<tapi::ProviderCallId, std::shared_ptr<CallOutput>> outputs_;
  // Where the SDP of calls that ended lately named their RTP, and when they ended: a caller's
  // RTP can go on arriving for seconds after its call, and must not vote in the next one.
  static constexpr std::chrono::seconds kStaleSourceTime{60};
  static constexpr std::size_t kStaleSources = 32;
  std::deque<std::pair<std::chrono::steady_clock::time_point, sa>> endedSources_;
  tmr reapTimer_{};
  tmr graceTimer_{};
};

}  // namespace sipline
