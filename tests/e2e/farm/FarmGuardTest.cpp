// The front of a farm on the open network: a flood from one address, scanners, malformed
// requests and requests within calls nobody placed, each from an address of its own on
// loopback, while good callers from other addresses are answered and vote.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "FarmFolder.h"
#include "FreePort.h"
#include "Kamailio.h"
#include "RtpReceiver.h"
#include "Sipp.h"
#include "TlsCaller.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using namespace peers::sipp;

constexpr std::uint16_t kFrontPort = 5060;
constexpr std::uint16_t kTlsPort = kFrontPort + 1;  // init's default with --tls-certificate
constexpr int kCap = 4;                             // init's default calls at once from one address

// Another address of the test's own /24: 127.x.y.`last`.
std::string Neighbour(const std::string& address, int last) {
  return address.substr(0, address.rfind('.') + 1) + std::to_string(last);
}

// One datagram from `from` to `to`:`port` (a fresh socket on a port the kernel picks, which
// `request` names as [port] in its Via), and the first answer within `wait`.
std::optional<std::string> Ask(const std::string& from, const std::string& to, std::uint16_t port,
                               std::string request, std::chrono::milliseconds wait = 1500ms) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote = local;
  ::inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
  remote.sin_port = htons(port);
  socklen_t length = sizeof local;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    if (s >= 0) ::close(s);
    return std::nullopt;
  }
  request =
      std::regex_replace(request, std::regex("\\[port\\]"), std::to_string(ntohs(local.sin_port)));
  std::optional<std::string> answer;
  if (::sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&remote),
               sizeof remote) == static_cast<ssize_t>(request.size())) {
    pollfd ready{s, POLLIN, 0};
    char buffer[4096];
    if (::poll(&ready, 1, static_cast<int>(wait.count())) == 1) {
      const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
      if (n > 0) answer = std::string(buffer, static_cast<size_t>(n));
    }
  }
  ::close(s);
  return answer;
}

// A request from `from`, with `firstLine` and `extra` headers, and a To tag when it is one
// within a call; the rest as a phone sends it.
std::string Request(const std::string& from, const std::string& firstLine, const std::string& extra,
                    const std::string& cseq = "1 OPTIONS", const std::string& toTag = "") {
  static int count = 0;
  const std::string id = std::to_string(::getpid()) + "x" + std::to_string(++count);
  return firstLine + " SIP/2.0\r\nVia: SIP/2.0/UDP " + from + ":[port];branch=z9hG4bK" + id +
         "\r\nMax-Forwards: 70\r\nFrom: <sip:stranger@" + from + ">;tag=" + id +
         "\r\nTo: <sip:poll@" + from + ">" + (toTag.empty() ? "" : ";tag=" + toTag) +
         "\r\nCall-ID: " + id + "\r\nCSeq: " + cseq + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

bool NamesAVersion(const std::string& message) {
  return std::regex_search(message, std::regex("(Server|User-Agent):[^\r]*[0-9]"));
}

// A stranger's request to the front and the answer it gets.
struct StrangerCase {
  const char* what;
  std::string request;
  const char* answer;  // the status line's start, or nullptr for no answer
};

// What a stranger at `stranger` tries on a front at `front` outside any call, over any
// transport: a scanner learns nothing, a malformed request gets the sanity check's refusal.
std::vector<StrangerCase> StrangersTries(const std::string& stranger, const std::string& front) {
  return {
      {"an OPTIONS", Request(stranger, "OPTIONS sip:" + front, ""), "SIP/2.0 200"},
      {"a scanner's OPTIONS",
       Request(stranger, "OPTIONS sip:" + front, "User-Agent: friendly-scanner\r\n"), nullptr},
      {"a scanner's INVITE",
       Request(stranger, "INVITE sip:poll@" + front, "User-Agent: sipcli/v1.8\r\n", "1 INVITE"),
       nullptr},
      {"a CSeq of another method", Request(stranger, "OPTIONS sip:" + front, "", "1 INVITE"),
       "SIP/2.0 400"},
  };
}

// The answer is the one expected, or none where none is, and names no version.
void ExpectAnswered(const StrangerCase& c, const std::optional<std::string>& answer,
                    const std::string& diagnostics = "") {
  if (c.answer == nullptr) {
    EXPECT_FALSE(answer.has_value()) << c.what << ": " << *answer;
    return;
  }
  ASSERT_TRUE(answer.has_value()) << c.what << diagnostics;
  EXPECT_EQ(answer->rfind(c.answer, 0), 0u) << c.what << ":\n" << *answer;
  EXPECT_FALSE(NamesAVersion(*answer)) << c.what << ":\n" << *answer;
}

class FarmGuardTest : public ::testing::Test {
 protected:
  void StartFarm(int lines, const std::vector<std::string>& more = {}) {
    if (!peers::Kamailio::Installed()) GTEST_SKIP() << "kamailio is not installed";
    std::vector<std::string> args{"--lines",  std::to_string(lines),
                                  "--listen", address_ + ":" + std::to_string(kFrontPort),
                                  "--allow",  "127.0.0.1"};
    args.insert(args.end(), more.begin(), more.end());
    farm_ = std::make_unique<FarmFolder>(folder_, "farm", args);
    std::string said;
    ASSERT_TRUE(farm_->Start(&said)) << said;
  }
  std::unique_ptr<peers::Sipp> Call(const std::string& caller, const std::string& scenario,
                                    const std::string& from) {
    return std::make_unique<peers::Sipp>(
        folder_, caller, scenario, kFrontPort,
        std::map<std::string, std::string>{{"caller", caller},
                                           {"rtp_port", std::to_string(rtp_.Port())}},
        from, address_);
  }
  std::unique_ptr<TlsCaller> CallOverTls(const std::string& caller, const std::string& scenario,
                                         const std::string& from) {
    return std::make_unique<TlsCaller>(
        folder_, caller, OverTls(scenario), from, address_, kTlsPort,
        std::map<std::string, std::string>{{"caller", caller},
                                           {"rtp_port", std::to_string(rtp_.Port())}});
  }
  // The calls of `caller` that lines took, over every line.
  int CallsTaken(const std::string& caller, int lines) const {
    int calls = 0;
    for (int line = 1; line <= lines; ++line) calls += CountLines(farm_->LineLog(line), caller);
    return calls;
  }
  std::string FrontLog() const { return peers::ReadFile(farm_->Path() + "/kamailio.log"); }

  peers::TempFolder folder_;
  std::string address_ = OwnLoopbackAddress();
  peers::RtpReceiver rtp_;
  std::unique_ptr<FarmFolder> farm_;
};

// A flood call: its ACK is dropped with the rest of the flood, so that the line holds the
// call until it gives up waiting for it, long after the flood.
std::string FloodCall() {
  return Scenario(SendInvite(OfferAll()) +
                  "  <recv response=\"100\" optional=\"true\"/>\n"
                  "  <recv response=\"180\" optional=\"true\"/>\n"
                  "  <recv response=\"486\" optional=\"true\" next=\"refused\"/>\n"
                  "  <recv response=\"200\" rrs=\"true\"/>\n" +
                  SendAck() + "  <nop next=\"end\"/>\n  <label id=\"refused\"/>\n" +
                  SendAckForFailure() + "  <label id=\"end\"/>\n");
}

TEST_F(FarmGuardTest, AFloodFromOneAddressHoldsAtMostItsCapWhileEveryOtherCallerVotes) {
  constexpr int kLines = 12;
  constexpr int kGoodCallers = 6;
  StartFarm(kLines);
  const std::string flooder = Neighbour(address_, 2);
  folder_.Write("flood.xml", FloodCall());
  // 1,000 INVITEs at 500 a second, each a new call, none sent twice.
  peers::ChildProcess flood("flood",
                            {"sipp",
                             address_ + ":" + std::to_string(kFrontPort),
                             "-sf",
                             folder_.File("flood.xml"),
                             "-r",
                             "500",
                             "-m",
                             "1000",
                             "-l",
                             "2000",
                             "-nr",
                             "-i",
                             flooder,
                             "-p",
                             std::to_string(peers::FreeUdpPort()),
                             "-mi",
                             "127.0.0.1",
                             "-mp",
                             std::to_string(peers::FreeUdpPortRun(4)),
                             "-key",
                             "caller",
                             "666",
                             "-key",
                             "rtp_port",
                             "9",
                             "-nostdin",
                             "-timeout",
                             "60s",
                             "-trace_counts",
                             "-trace_stat",
                             "-fd",
                             "1"},
                            folder_.Path());
  std::this_thread::sleep_for(300ms);
  std::vector<std::unique_ptr<peers::Sipp>> callers;
  for (int i = 1; i <= kGoodCallers; ++i) {
    callers.push_back(Call("70" + std::to_string(i), VoteScenario(1500, i % 4, OfferAll()),
                           Neighbour(address_, 10 + i)));
    std::this_thread::sleep_for(200ms);
  }
  for (auto& caller : callers)
    EXPECT_EQ(caller->Wait(), 0) << caller->Diagnostics() << FrontLog().substr(0, 3000);
  std::this_thread::sleep_for(3s);  // the flood's last INVITEs have had their answers, if any
  flood.Stop(true);

  const std::string pool = farm_->Pool();
  for (int i = 1; i <= kGoodCallers; ++i) {
    const std::string vote = "70" + std::to_string(i) + "," + std::to_string(i % 4) + "\r";
    EXPECT_EQ(CountLines(pool, vote), 1) << vote << "\n" << pool;
  }
  EXPECT_EQ(pool.find("666"), std::string::npos) << pool;
  // Every flood call a line took is held still: the calls it took are the most it held at
  // once.
  const int held = CallsTaken("666", kLines);
  EXPECT_GE(held, 1) << "the flood never reached a line";
  EXPECT_LE(held, kCap);
  const std::string log = FrontLog();
  std::smatch blocked;
  int blockLines = 0;
  for (auto at = log.cbegin();
       std::regex_search(at, log.cend(), blocked, std::regex("blocked " + flooder + " "));
       at = blocked.suffix().first)
    ++blockLines;
  EXPECT_EQ(blockLines, 1) << log.substr(0, 3000);
  EXPECT_EQ(log.find(" ERROR: "), std::string::npos) << log.substr(0, 3000);
}

// One address (a household behind one router) holds at most its cap of calls at once while
// lines are free; its calls that ended count no more.
TEST_F(FarmGuardTest, OneAddressHoldsAtMostItsCapAndCallsAgainOnceItsCallsEnd) {
  constexpr int kLines = kCap + 2;
  StartFarm(kLines);
  const std::string household = Neighbour(address_, 20);
  std::vector<std::unique_ptr<peers::Sipp>> held;
  for (int i = 1; i <= kCap; ++i)
    held.push_back(Call("80" + std::to_string(i), VoteScenario(4000, 1, OfferAll()), household));
  auto taken = [&] {
    int calls = 0;
    for (int i = 1; i <= kCap; ++i) calls += CallsTaken("80" + std::to_string(i), kLines);
    return calls;
  };
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (taken() < kCap && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(taken(), kCap) << FrontLog().substr(0, 3000);
  auto refused = Call(
      "809", Scenario(SendInvite(OfferAll()) + ExpectAnswer(486) + SendAckForFailure()), household);
  EXPECT_EQ(refused->Wait(), 0) << refused->Diagnostics() << FrontLog().substr(0, 3000);
  auto neighbour = Call("901", VoteScenario(100, 3, OfferAll()), Neighbour(address_, 21));
  EXPECT_EQ(neighbour->Wait(), 0) << neighbour->Diagnostics();
  for (auto& call : held) EXPECT_EQ(call->Wait(), 0) << call->Diagnostics();
  auto again = Call("810", VoteScenario(100, 2, OfferAll()), household);
  EXPECT_EQ(again->Wait(), 0) << again->Diagnostics() << FrontLog().substr(0, 3000);
  const std::string pool = farm_->Pool();
  for (const char* vote : {"801,1\r", "802,1\r", "803,1\r", "804,1\r", "901,3\r", "810,2\r"})
    EXPECT_EQ(CountLines(pool, vote), 1) << vote << "\n" << pool;
  EXPECT_EQ(pool.find("809"), std::string::npos) << pool;
}

// What a stranger learns and reaches: a scanner nothing, a malformed request the sanity
// check's refusal, a request within a call the front never passed a refusal, and no answer
// names a version, the front's or a line's.
TEST_F(FarmGuardTest, StrangersLearnNoVersionAndReachNoLineOutsideACall) {
  StartFarm(1);
  const std::string stranger = Neighbour(address_, 3);
  const std::string line = address_ + ":" + std::to_string(kFrontPort + 1);
  std::vector<StrangerCase> cases = StrangersTries(stranger, address_);
  cases.insert(cases.end(),
               {
                   {"a BYE to a line in no call",
                    Request(stranger, "BYE sip:poll@" + line, "", "2 BYE", "line"), "SIP/2.0 404"},
                   {"a BYE routed through the front in no call",
                    Request(stranger, "BYE sip:poll@" + line,
                            "Route: <sip:" + address_ + ";lr>\r\n", "2 BYE", "line"),
                    "SIP/2.0 404"},
               });
  for (const StrangerCase& c : cases) {
    ExpectAnswered(c, Ask(stranger, address_, kFrontPort, c.request));
  }
  // A line answers the addresses it lets in (here 127.0.0.1) with no version either.
  std::optional<std::string> answer =
      Ask("127.0.0.1", address_, kFrontPort + 1, Request("127.0.0.1", "OPTIONS sip:" + line, ""));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->rfind("SIP/2.0 200", 0), 0u) << *answer;
  EXPECT_FALSE(NamesAVersion(*answer)) << *answer;
}

// A caller over TLS meets the guards a caller over UDP meets, and one address's calls count
// against its cap over both transports; its flood over TLS is blocked as one over UDP is, and
// the block holds for its UDP too.
TEST_F(FarmGuardTest, ACallerOverTlsMeetsTheGuardsOfACallerOverUdp) {
  if (!TlsTunnel::Installed()) GTEST_SKIP() << "socat or openssl is not installed";
  ASSERT_TRUE(MakeCertificate(folder_, "front", "poll.example"));
  constexpr int kLines = kCap + 2;
  StartFarm(kLines, {"--tls-certificate", folder_.File("front.crt"), "--tls-key",
                     folder_.File("front.key")});
  auto overTls = [](std::string request) {
    return std::regex_replace(request, std::regex("SIP/2\\.0/UDP ([0-9.]+):\\[port\\]"),
                              "SIP/2.0/TLS $1:5061");
  };
  const std::string stranger = Neighbour(address_, 3);
  const std::string line = address_ + ":" + std::to_string(kFrontPort + 2);
  std::vector<StrangerCase> cases = StrangersTries(stranger, address_);
  cases.insert(cases.end(),
               {
                   {"a BYE routed through the front in no call",
                    Request(stranger, "BYE sip:poll@" + line,
                            "Route: <sip:" + address_ + ":" + std::to_string(kTlsPort) +
                                ";transport=tls;r2=on;lr>, <sip:" + address_ + ";r2=on;lr>\r\n",
                            "2 BYE", "line"),
                    "SIP/2.0 404"},
               });
  TlsTunnel strangers(folder_, stranger, address_, kTlsPort);
  ASSERT_TRUE(strangers.Ready()) << strangers.Diagnostics();
  for (const StrangerCase& c : cases) {
    SipStream stream(strangers.Port());
    ASSERT_TRUE(stream.Send(overTls(c.request))) << c.what;
    ExpectAnswered(c, stream.Next(1500ms), strangers.Diagnostics());
  }

  // Half of a household's calls over UDP, half over TLS: its next call hears busy over either.
  const std::string household = Neighbour(address_, 20);
  std::vector<std::unique_ptr<peers::Sipp>> heldOverUdp;
  std::vector<std::unique_ptr<TlsCaller>> heldOverTls;
  for (int i = 1; i <= kCap / 2; ++i) {
    heldOverUdp.push_back(
        Call("81" + std::to_string(i), VoteScenario(4000, 1, OfferAll()), household));
    heldOverTls.push_back(
        CallOverTls("82" + std::to_string(i), VoteScenario(4000, 2, OfferAll()), household));
  }
  auto taken = [&] {
    int calls = 0;
    for (int i = 1; i <= kCap / 2; ++i)
      calls += CallsTaken("81" + std::to_string(i), kLines) +
               CallsTaken("82" + std::to_string(i), kLines);
    return calls;
  };
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (taken() < kCap && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(taken(), kCap) << FrontLog().substr(0, 3000);
  const std::string busy =
      Scenario(SendInvite(OfferAll()) + ExpectAnswer(486) + SendAckForFailure());
  auto refusedOverTls = CallOverTls("829", busy, household);
  EXPECT_EQ(refusedOverTls->Wait(), 0) << refusedOverTls->Diagnostics();
  auto refusedOverUdp = Call("819", busy, household);
  EXPECT_EQ(refusedOverUdp->Wait(), 0) << refusedOverUdp->Diagnostics();
  for (auto& call : heldOverUdp) EXPECT_EQ(call->Wait(), 0) << call->Diagnostics();
  for (auto& call : heldOverTls) EXPECT_EQ(call->Wait(), 0) << call->Diagnostics();
  const std::string pool = farm_->Pool();
  for (const char* vote : {"811,1\r", "812,1\r", "821,2\r", "822,2\r"})
    EXPECT_EQ(CountLines(pool, vote), 1) << vote << "\n" << pool;
  EXPECT_EQ(pool.find("819"), std::string::npos) << pool;
  EXPECT_EQ(pool.find("829"), std::string::npos) << pool;

  // A flood over one TLS connection: blocked after about pike's 16 requests in 2 s, and then
  // its UDP is not answered either.
  const std::string flooder = Neighbour(address_, 4);
  TlsTunnel flooders(folder_, flooder, address_, kTlsPort);
  ASSERT_TRUE(flooders.Ready()) << flooders.Diagnostics();
  SipStream flood(flooders.Port());
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(flood.Send(overTls(Request(flooder, "OPTIONS sip:" + address_, ""))));
  int answered = 0;
  while (flood.Next(1500ms)) ++answered;
  EXPECT_GE(answered, 1);
  // pike's 16 and a few in a 2 s window, twice that where the burst straddles two.
  EXPECT_LE(answered, 2 * 17);
  EXPECT_FALSE(Ask(flooder, address_, kFrontPort, Request(flooder, "OPTIONS sip:" + address_, ""))
                   .has_value());
  EXPECT_NE(FrontLog().find("blocked " + flooder + " "), std::string::npos)
      << FrontLog().substr(0, 3000);
}

}  // namespace
}  // namespace e2e
