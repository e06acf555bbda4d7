// A farm's front that takes TLS from callers (`tools/farm init --tls-certificate --tls-key`)
// and speaks UDP to its lines: callers over TLS vote beside callers over UDP, connections
// that never finish their handshake hold up nobody, and init refuses a key or certificate the
// front cannot use or that others may read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "FarmFolder.h"
#include "Kamailio.h"
#include "RtpReceiver.h"
#include "Sipp.h"
#include "TlsCaller.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using namespace peers::sipp;

constexpr std::uint16_t kFrontPort = 5060;
constexpr std::uint16_t kTlsPort = kFrontPort + 1;  // init's default

// The base64 lines of a PEM key: what must never show up in a log or an answer.
std::vector<std::string> KeyLines(const std::string& pem) {
  std::vector<std::string> lines;
  std::istringstream in(pem);
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with("-----") && line.size() > 40) lines.push_back(line);
  return lines;
}

bool TlsModuleInstalled() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", error))
    if (std::filesystem::exists(entry.path() / "kamailio/modules/tls.so")) return true;
  return false;
}

bool TlsPartsInstalled() {
  return peers::Kamailio::Installed() && TlsTunnel::Installed() && TlsModuleInstalled();
}

class FarmTlsTest : public ::testing::Test {
 protected:
  void StartFarm(int lines) {
    if (!TlsPartsInstalled()) GTEST_SKIP() << "kamailio's tls module, socat or openssl missing";
    ASSERT_TRUE(MakeCertificate(folder_, "front", "poll.example"));
    farm_ = std::make_unique<FarmFolder>(
        folder_, "farm",
        std::vector<std::string>{"--lines", std::to_string(lines), "--listen",
                                 address_ + ":" + std::to_string(kFrontPort), "--allow",
                                 "127.0.0.1", "--tls-certificate", folder_.File("front.crt"),
                                 "--tls-key", folder_.File("front.key")});
    std::string said;
    ASSERT_TRUE(farm_->Start(&said)) << said;
  }
  std::map<std::string, std::string> Keys(const std::string& caller) const {
    return {{"caller", caller}, {"rtp_port", std::to_string(rtp_.Port())}};
  }
  std::unique_ptr<TlsCaller> CallOverTls(const std::string& caller, const std::string& scenario,
                                         const std::string& from) {
    return std::make_unique<TlsCaller>(folder_, caller, scenario, from, address_, kTlsPort,
                                       Keys(caller));
  }
  std::string FrontLog() const { return peers::ReadFile(farm_->Path() + "/kamailio.log"); }

  peers::TempFolder folder_;
  std::string address_ = OwnLoopbackAddress();
  peers::RtpReceiver rtp_;
  std::unique_ptr<FarmFolder> farm_;
};

// The 200 must carry the front twice (r2=on): on the caller's TLS side and the lines' UDP one.
std::string WithDoubleRecordRoute(const std::string& scenario) {
  const std::string plain = "  <recv response=\"200\" rrs=\"true\"/>\n";
  const std::string checked =
      "  <recv response=\"200\" rrs=\"true\">\n    <action>\n"
      "      <ereg regexp=\"Record-Route: .sip:[0-9.]*:" +
      std::to_string(kTlsPort) +
      ";transport=tls;r2=on;lr\" search_in=\"msg\" check_it=\"true\" assign_to=\"tls\"/>\n"
      "      <ereg regexp=\"Record-Route: .sip:[0-9.]*;r2=on;lr\" search_in=\"msg\" "
      "check_it=\"true\" assign_to=\"udp\"/>\n"
      "      <log message=\"record-routes [$tls] [$udp]\"/>\n    </action>\n  </recv>\n";
  std::string result = scenario;
  const size_t at = result.find(plain);
  if (at != std::string::npos) result.replace(at, plain.size(), checked);
  return result;
}

// Callers over TLS and over UDP at the same time: each is answered by a line, votes by INFO
// (through the front, TLS in and UDP out) and is hung up on by the line over its own
// connection. `status` shows the TLS port; the key shows up nowhere.
TEST_F(FarmTlsTest, CallersOverTlsVoteBesideCallersOverUdpAndAreHungUpOnOverTheirConnection) {
  StartFarm(4);
  std::vector<std::unique_ptr<TlsCaller>> overTls;
  std::vector<std::unique_ptr<peers::Sipp>> overUdp;
  for (int i = 1; i <= 2; ++i) {
    overTls.push_back(CallOverTls("60" + std::to_string(i),
                                  WithDoubleRecordRoute(OverTls(VoteScenario(1500, i, OfferAll()))),
                                  "127.0.0." + std::to_string(20 + i)));
    overUdp.push_back(std::make_unique<peers::Sipp>(
        folder_, "70" + std::to_string(i), VoteScenario(1500, 4 - i, OfferAll()), kFrontPort,
        Keys("70" + std::to_string(i)), "127.0.0." + std::to_string(30 + i), address_));
  }
  for (auto& caller : overTls)
    EXPECT_EQ(caller->Wait(), 0) << caller->Diagnostics() << FrontLog().substr(0, 4000);
  for (auto& caller : overUdp) EXPECT_EQ(caller->Wait(), 0) << caller->Diagnostics();
  const std::string pool = farm_->Pool();
  for (const char* vote : {"601,1\r", "602,2\r", "701,3\r", "702,2\r"})
    EXPECT_EQ(CountLines(pool, vote), 1) << vote << "\n" << pool;

  std::string status;
  farm_->Run("status", &status);
  EXPECT_NE(status.find("\ntls     " + address_ + ":" + std::to_string(kTlsPort)),
            std::string::npos)
      << status;
  EXPECT_EQ(
      CountLines(status, "tls     " + address_ + ":" + std::to_string(kTlsPort) + "  answering"), 1)
      << status;
  struct stat copy {};
  ASSERT_EQ(::stat((farm_->Path() + "/tls/key.pem").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mode & 0777, 0600u);
  const std::string log = FrontLog();
  for (const std::string& line : KeyLines(peers::ReadFile(folder_.File("front.key")))) {
    EXPECT_EQ(log.find(line), std::string::npos);
    EXPECT_EQ(status.find(line), std::string::npos);
  }
  std::string errors;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find(" ERROR: ") != std::string::npos) errors += line + "\n";
  EXPECT_EQ(errors, "");
}

// The certificate the TLS port presents, as openssl's client prints its subject.
std::string PresentedSubject(const peers::TempFolder& folder, const std::string& address) {
  peers::ChildProcess client(
      "s_client", {"openssl", "s_client", "-connect", address + ":" + std::to_string(kTlsPort)},
      folder.Path());
  client.Wait(15s);
  std::smatch subject;
  const std::string said = client.Output();
  return std::regex_search(said, subject, std::regex("subject=([^\n]*)")) ? subject[1].str()
                                                                          : said + client.Errors();
}

// A renewed certificate: init copies it, start has the running front read it again, and the
// next caller over TLS is answered with it while the lines' calls go on.
TEST_F(FarmTlsTest, StartAfterInitHasTheRunningFrontTakeARenewedCertificate) {
  StartFarm(2);
  EXPECT_EQ(PresentedSubject(folder_, address_), "CN = poll.example");
  ASSERT_TRUE(MakeCertificate(folder_, "renewed", "renewed.example"));
  std::filesystem::copy_file(folder_.File("renewed.crt"), folder_.File("front.crt"),
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(folder_.File("renewed.key"), folder_.File("front.key"),
                             std::filesystem::copy_options::overwrite_existing);
  const pid_t line = farm_->LinePid(1);
  peers::ChildProcess init("init", {QUORVANE_FARM_TOOL, "init", farm_->Path(), "--lines", "2"},
                           folder_.Path());
  ASSERT_EQ(init.Wait(30s), 0) << init.Output() << init.Errors();
  std::string said;
  ASSERT_TRUE(farm_->Start(&said)) << said;
  EXPECT_EQ(PresentedSubject(folder_, address_), "CN = renewed.example");
  EXPECT_EQ(farm_->LinePid(1), line);
  auto caller = CallOverTls("511", OverTls(VoteScenario(300, 3, OfferAll())), "127.0.0.51");
  EXPECT_EQ(caller->Wait(), 0) << caller->Diagnostics();
  EXPECT_EQ(CountLines(farm_->Pool(), "511,3\r"), 1) << farm_->Pool();
}

// A plain TCP connection to the TLS port, from `from`; -1 when it cannot be made.
int Connect(const std::string& from, const std::string& to, std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    const int error = errno;
    if (s >= 0) ::close(s);
    errno = error;
    return -1;
  }
  return s;
}

// Whether the other end closed `s` within `wait`.
bool ClosedWithin(int s, std::chrono::milliseconds wait) {
  pollfd ready{s, POLLIN, 0};
  char byte;
  return ::poll(&ready, 1, static_cast<int>(wait.count())) == 1 && ::recv(s, &byte, 1, 0) <= 0;
}

// More connections than the front has processes, half of them silent and half stopped in the
// middle of a ClientHello, while callers over TLS call and vote; the front drops a stalled
// handshake after its connection_timeout.
TEST_F(FarmTlsTest, ConnectionsThatNeverFinishTheirHandshakeHoldUpNoCaller) {
  StartFarm(2);
  const std::string stalled = "127.0.0.40";
  std::vector<int> connections;
  // A TLS record header that announces 512 bytes of handshake, and one byte of them.
  const std::string partialHello("\x16\x03\x01\x02\x00\x01", 6);
  for (int i = 0; i < 40; ++i) {
    const int s = Connect(stalled, address_, kTlsPort);
    ASSERT_GE(s, 0) << "connection " << i << ": " << std::strerror(errno);
    connections.push_back(s);
    if (i % 2) {
      ASSERT_EQ(::send(s, partialHello.data(), partialHello.size(), MSG_NOSIGNAL), 6);
    }
  }
  std::vector<std::unique_ptr<TlsCaller>> callers;
  for (int i = 1; i <= 2; ++i)
    callers.push_back(CallOverTls("50" + std::to_string(i),
                                  OverTls(VoteScenario(300, i, OfferAll())),
                                  "127.0.0." + std::to_string(40 + i)));
  for (auto& caller : callers)
    EXPECT_EQ(caller->Wait(), 0) << caller->Diagnostics() << FrontLog().substr(0, 4000);
  const std::string pool = farm_->Pool();
  EXPECT_EQ(CountLines(pool, "501,1\r"), 1) << pool;
  EXPECT_EQ(CountLines(pool, "502,2\r"), 1) << pool;
  // connection_timeout is 10 s; the front's timer checks a few seconds apart.
  EXPECT_TRUE(ClosedWithin(connections[1], 40s));
  for (int s : connections) ::close(s);
}

// What init refuses, each with what it names and no farm written; what it takes, and keeps.
TEST(FarmTlsInitTest, InitRefusesAKeyOthersCanReadOrTheFrontCannotUseAndKeepsAGoodOneUntilNoTls) {
  if (!TlsPartsInstalled()) GTEST_SKIP() << "kamailio's tls module, socat or openssl missing";
  peers::TempFolder folder;
  // As root, init first asks whether the farm's user reaches the folder.
  ::chmod(folder.Path().c_str(), 0711);
  ASSERT_TRUE(MakeCertificate(folder, "front", "poll.example"));
  ASSERT_TRUE(MakeCertificate(folder, "other", "other.example"));
  std::filesystem::copy_file(folder.File("front.key"), folder.File("open.key"));
  ::chmod(folder.File("open.key").c_str(), 0644);
  peers::ChildProcess encrypt("encrypt",
                              {"openssl", "pkey", "-in", folder.File("front.key"), "-aes256",
                               "-passout", "pass:secret", "-out", folder.File("locked.key")},
                              folder.Path());
  ASSERT_EQ(encrypt.Wait(30s), 0) << encrypt.Errors();
  ::chmod(folder.File("locked.key").c_str(), 0600);
  const std::string address = OwnLoopbackAddress();
  const std::string listen = address + ":" + std::to_string(kFrontPort);
  std::istringstream range(peers::ReadFile("/proc/sys/net/ipv4/ip_local_port_range"));
  int low = 0;
  range >> low;
  struct Case {
    std::vector<std::string> args;
    const char* named;
  };
  const std::string crt = folder.File("front.crt");
  std::vector<Case> cases = {
      {{"--tls-certificate", crt, "--tls-key", folder.File("open.key")}, "readable by every user"},
      {{"--tls-certificate", crt, "--tls-key", folder.File("other.key")}, "cannot use"},
      {{"--tls-certificate", crt, "--tls-key", folder.File("locked.key")}, "passphrase"},
      {{"--tls-certificate", crt}, "both --tls-certificate and --tls-key"},
      {{"--tls-key", folder.File("front.key")}, "both --tls-certificate and --tls-key"},
      {{"--tls-certificate", folder.File("missing.crt"), "--tls-key", folder.File("front.key")},
       "not a file"},
      {{"--tls-certificate", crt, "--tls-key", folder.File("front.key"), "--line-port", "5061"},
       "is line 1's SIP port"},
      {{"--tls-port", "5070"}, "--tls-port without a certificate"},
  };
  if (low > 1024) {
    cases.push_back({{"--tls-certificate", crt, "--tls-key", folder.File("front.key"), "--tls-port",
                      std::to_string(low + 10)},
                     "the front's TLS port"});
  }
  for (const Case& c : cases) {
    std::vector<std::string> argv{QUORVANE_FARM_TOOL, "init", folder.File("farm"), "--lines", "2",
                                  "--listen",         listen};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    peers::ChildProcess init("init", argv, folder.Path());
    EXPECT_EQ(init.Wait(30s), 2) << c.named << ": " << init.Output() << init.Errors();
    EXPECT_NE(init.Errors().find(c.named), std::string::npos) << init.Errors();
    EXPECT_FALSE(std::filesystem::exists(folder.File("farm") + "/farm.ini")) << c.named;
  }
  // Accepted, the pair stays with the farm when init runs again, until --no-tls.
  const std::string farm = folder.File("farm");
  auto init = [&](std::vector<std::string> more) {
    std::vector<std::string> argv{QUORVANE_FARM_TOOL, "init", farm,         "--lines",          "2",
                                  "--listen",         listen, "--quorvane", QUORVANE_EXECUTABLE};
    argv.insert(argv.end(), more.begin(), more.end());
    peers::ChildProcess run("init", argv, folder.Path());
    EXPECT_EQ(run.Wait(30s), 0) << run.Output() << run.Errors();
    return run.Output() + run.Errors();
  };
  const std::string said = init({"--tls-certificate", crt, "--tls-key", folder.File("front.key")});
  EXPECT_NE(said.find("TLS on " + address + ":5061"), std::string::npos) << said;
  struct stat copy {};
  ASSERT_EQ(::stat((farm + "/tls/key.pem").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mode & 0777, 0600u);
  EXPECT_EQ(peers::ReadFile(farm + "/tls/key.pem"), peers::ReadFile(folder.File("front.key")));
  init({});
  EXPECT_NE(peers::ReadFile(farm + "/kamailio.cfg").find("\n#!define WITH_TLS\n"),
            std::string::npos);
  EXPECT_NE(peers::ReadFile(farm + "/lines/1/lines.ini").find("listen=" + address + ":5062"),
            std::string::npos);
  init({"--no-tls"});
  EXPECT_EQ(peers::ReadFile(farm + "/kamailio.cfg").find("\n#!define WITH_TLS\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(farm + "/tls"));
  std::filesystem::remove_all(farm);

  // Without --listen there is no front to take TLS.
  peers::ChildProcess noFront(
      "init",
      {QUORVANE_FARM_TOOL, "init", folder.File("farm"), "--lines", "1", "--line-address", address,
       "--line-port", "5070", "--front", "127.0.0.1", "--tls-certificate", crt, "--tls-key",
       folder.File("front.key")},
      folder.Path());
  EXPECT_EQ(noFront.Wait(30s), 2);
  EXPECT_NE(noFront.Errors().find("needs a front"), std::string::npos) << noFront.Errors();
}

}  // namespace
}  // namespace e2e
