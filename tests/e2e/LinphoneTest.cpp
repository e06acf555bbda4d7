// linphonec, a second independent softphone, calls the built `quorvane --console` over TLS
// with SRTP keyed in SDP or by DTLS-SRTP and votes by RFC 4733 telephone event and by SIP
// INFO. linphonec
// opens fixed ports of its own, so both run in a network namespace the test makes, where no
// other test's ports can be in the way. It reads its commands from a FIFO, as from a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Certificates.h"
#include "QuorvaneConsole.h"
#include "farm/TestNetwork.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

bool Installed(const std::string& program) {
  return ::access(("/usr/bin/" + program).c_str(), X_OK) == 0;
}

// linphonec with a configuration of its own, steered by lines written to its standard input.
class Linphonec {
 public:
  Linphonec(const peers::TempFolder& folder, const std::string& config) : folder_(folder) {
    folder.Write("linphonerc", config);
    // Its databases go into the test's folder: without them its core never starts.
    std::filesystem::create_directories(folder.File(".local/share/linphone"));
    std::string fifo = folder.File("linphonec.in");
    ::mkfifo(fifo.c_str(), 0600);
    // Read and write, so that opening does not wait for linphonec to open its end.
    input_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    process_ = std::make_unique<peers::ChildProcess>(
        "linphonec",
        std::vector<std::string>{"sh", "-c",
                                 "HOME=\"$PWD\" exec linphonec -c linphonerc -d 6 -l "
                                 "linphonec.log < linphonec.in"},
        folder.Path());
  }
  ~Linphonec() {
    if (input_ >= 0) ::close(input_);
  }
  Linphonec(const Linphonec&) = delete;
  Linphonec& operator=(const Linphonec&) = delete;

  bool Started() const { return input_ >= 0 && process_->Started(); }
  void Command(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (process_->Output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !process_->Running()) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  // Quits and waits for it, killing it when it does not go.
  void Quit() {
    Command("quit");
    if (!process_->Wait(10s)) process_->Stop();
  }
  std::string Log() const { return peers::ReadFile(folder_.File("linphonec.log")); }
  std::string Diagnostics() const {
    std::string log = Log();
    return "linphonec's output:\n" + process_->Output() + "\nits standard error:\n" +
           process_->Errors() + "\nthe end of its log:\n" +
           log.substr(log.size() > 60000 ? log.size() - 60000 : 0);
  }

 private:
  const peers::TempFolder& folder_;
  int input_ = -1;
  std::unique_ptr<peers::ChildProcess> process_;
};

struct KeyMethod {
  const char* name;
  const char* settings;  // of linphonec's [sip] section
  // What its log says when it sends the key that way, and when it sends it the other way.
  const char* sent;
  const char* notSent;
  const char* encryption = "srtp";  // its media_encryption
};

constexpr const char* kRfc2833Sent = "Finished sending RFC2833 dtmf";
constexpr const char* kInfoSent = "Content-Type: application/dtmf-relay";

class LinphoneOverTls : public ::testing::TestWithParam<KeyMethod> {};

TEST_P(LinphoneOverTls, ASecondSoftphoneVotesWithEncryptedMedia) {
  if (!Installed("linphonec")) GTEST_SKIP() << "linphonec (linphone-cli) is not installed";
  TestNetwork network(0);
  if (!network.Ready()) GTEST_SKIP() << network.Why();
  InNamespace inside(network.Namespace(0));
  ASSERT_TRUE(inside.Entered());

  peers::TempFolder folder;
  peers::TestCa ca(folder, "test");
  ASSERT_TRUE(ca.Made());
  // linphonec's TLS library (mbedtls 2) checks the name it dialled against DNS names only.
  peers::Certificate line = ca.Sign("line", "IP:127.0.0.1,DNS:127.0.0.1");
  ASSERT_FALSE(line.certificate.empty());

  // The namespace is the test's own: fixed ports are free in it.
  PollSetup setup;
  setup.linesIni =
      "[poll]\ntype=sip\nlisten=127.0.0.1:5060\ntransport=tls\ntls_port=5061"
      "\ntls_certificate=" +
      line.certificate + "\ntls_key=" + line.key + "\ntls_ca=" + ca.CertificateFile() +
      "\nmedia_encryption=require\n";
  setup.timeoutSeconds = 10;
  setup.greeting = Sweep(1.0, 400, 2400, 9000);
  setup.goodbye = Sweep(0.4, 1000, 500, 9000);
  QuorvaneConsole quorvane(folder, setup);
  ASSERT_TRUE(quorvane.WaitForLine("Starting monitoring thread.")) << quorvane.Diagnostics();

  Linphonec caller(folder, std::string("[sip]\nsip_port=0\nsip_tcp_port=0\nsip_tls_port=5071\n"
                                       // A namespace of loopback alone is a network to it.
                                       "auto_net_state_mon=0\n"
                                       "contact=\"Caller\" <sip:caller@127.0.0.1>\n"
                                       "root_ca=") +
                               ca.CertificateFile() +
                               // A phone of no certificate of its own, as most are.
                               "\nverify_server_certs=1\nverify_server_cn=1\n"
                               "media_encryption=" +
                               GetParam().encryption + "\nmedia_encryption_mandatory=1\n" +
                               GetParam().settings +
                               "[rtp]\naudio_rtp_port=7078\n"
                               "[sound]\necho_cancellation=0\n");
  ASSERT_TRUE(caller.Started());
  caller.Command("soundcard use files");
  caller.Command("call sip:poll@127.0.0.1:5061;transport=tls");
  ASSERT_TRUE(caller.WaitForOutput("connected.")) << caller.Diagnostics() << quorvane.Diagnostics();
  ASSERT_TRUE(quorvane.WaitForLine("Call Connected.")) << quorvane.Diagnostics();
  std::this_thread::sleep_for(2s);  // the greeting plays to its end
  caller.Command("2");
  ASSERT_TRUE(caller.WaitForOutput("ended")) << caller.Diagnostics() << quorvane.Diagnostics();
  caller.Quit();
  std::string log = caller.Log();
  std::string negotiated = std::string("Negotiated media encryption is LinphoneMediaEncryption") +
                           (std::string(GetParam().encryption) == "dtls" ? "DTLS" : "SRTP");
  EXPECT_NE(log.find(negotiated), std::string::npos) << caller.Diagnostics();
  EXPECT_NE(log.find(GetParam().sent), std::string::npos) << caller.Diagnostics();
  EXPECT_EQ(log.find(GetParam().notSent), std::string::npos) << caller.Diagnostics();
  EXPECT_EQ(quorvane.Pool(), "caller,2\r\n") << quorvane.Diagnostics() << caller.Diagnostics();
  EXPECT_EQ(quorvane.Stop(), 0) << quorvane.Diagnostics();
}

INSTANTIATE_TEST_SUITE_P(
    KeyMethods, LinphoneOverTls,
    ::testing::Values(KeyMethod{"Rfc4733", "use_info=0\nuse_rfc2833=1\n", kRfc2833Sent, kInfoSent},
                      KeyMethod{"SipInfo", "use_info=1\nuse_rfc2833=0\n", kInfoSent, kRfc2833Sent},
                      KeyMethod{"Rfc4733DtlsSrtp", "use_info=0\nuse_rfc2833=1\n", kRfc2833Sent,
                                kInfoSent, "dtls"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace e2e
