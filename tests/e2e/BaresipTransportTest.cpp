// baresip calls the built `quorvane --console` over UDP, TCP and TLS (baresip 1.0 dials no
// sips: URI), with its audio in the clear, SRTP keyed in SDP, or DTLS-SRTP, and votes by RFC
// 4733 telephone event: the vote is in the pool however the call came. An SRTP key that
// would travel over UDP, a call in the clear to a line that requires SRTP, and DTLS-SRTP to
// a line that keys by SDES only, are turned away.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Baresip.h"
#include "Certificates.h"
#include "FreePort.h"
#include "QuorvaneConsole.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

struct Dialled {
  const char* name;
  const char* parameters;  // of the URI it dials
  bool tls;
  // baresip's account: "", "srtp" (best effort), "srtp-mand" or "dtls_srtp"
  const char* mediaenc;
  const char* lineEncryption;   // media_encryption
  bool votes;                   // false: the line turns the call away
  bool holds = false;           // it puts the line on hold and takes it back, then votes
  const char* lineKeying = "";  // srtp_keying, when not the default
};

bool Dtls(const Dialled& dialled) { return std::string(dialled.mediaenc) == "dtls_srtp"; }

class BaresipTransport : public ::testing::TestWithParam<Dialled> {};

TEST_P(BaresipTransport, ASoftphoneVotesOverTheTransport) {
  peers::TempFolder folder;
  peers::TestCa ca(folder, "test");
  ASSERT_TRUE(ca.Made());
  peers::Certificate line = ca.Sign("line", "IP:127.0.0.1");
  peers::Certificate phone = ca.Sign("phone", "IP:127.0.0.1");
  ASSERT_FALSE(line.certificate.empty());
  ASSERT_FALSE(phone.certificate.empty());
  // baresip takes its certificate and key in one file.
  folder.Write("phone-both.pem", peers::ReadFile(phone.certificate) + peers::ReadFile(phone.key));

  std::uint16_t sipPort = peers::FreeUdpPort();
  std::uint16_t tlsPort = peers::FreeUdpPort();
  PollSetup setup;
  setup.linesIni = "[poll]\ntype=sip\nlisten=127.0.0.1:" + std::to_string(sipPort) +
                   "\ntransport=udp,tcp,tls\ntls_port=" + std::to_string(tlsPort) +
                   "\ntls_certificate=" + line.certificate + "\ntls_key=" + line.key +
                   "\ntls_ca=" + ca.CertificateFile() +
                   "\nmedia_encryption=" + GetParam().lineEncryption + "\n";
  if (*GetParam().lineKeying != '\0') {
    setup.linesIni += std::string("srtp_keying=") + GetParam().lineKeying + "\n";
  }
  if (GetParam().holds) {
    setup.timeoutSeconds = 15;
  }
  setup.greeting = Sweep(1.0, 400, 2400, 9000);
  setup.goodbye = Sweep(0.4, 1000, 500, 9000);
  QuorvaneConsole quorvane(folder, setup);
  ASSERT_TRUE(quorvane.WaitForLine("Starting monitoring thread.")) << quorvane.Diagnostics();

  folder.Write("speak.wav", [] {
    std::vector<std::uint8_t> file = WaveFile8k(std::vector<std::int16_t>(8000 * 60, 0));
    return std::string(file.begin(), file.end());
  }());
  BaresipSetup phoneSetup;
  phoneSetup.config = "sip_certificate " + folder.File("phone-both.pem") + "\nsip_cafile " +
                      ca.CertificateFile() + "\nmodule srtp.so\nmodule dtls_srtp.so\n";
  if (*GetParam().mediaenc != '\0') {
    phoneSetup.accountParams = std::string(";mediaenc=") + GetParam().mediaenc;
  }
  Baresip caller(folder, folder.File("speak.wav"), phoneSetup);
  ASSERT_TRUE(caller.Connected()) << caller.Diagnostics();
  const Dialled& dialled = GetParam();
  caller.Command("dial", "sip:poll@127.0.0.1:" + std::to_string(dialled.tls ? tlsPort : sipPort) +
                             dialled.parameters);
  if (!dialled.votes) {
    ASSERT_TRUE(caller.WaitForEvent("CALL_CLOSED")) << caller.Diagnostics();
    EXPECT_TRUE(quorvane.WaitForError("(488)")) << quorvane.Diagnostics();
    caller.Quit();
    EXPECT_EQ(quorvane.Pool(), "");
    EXPECT_EQ(quorvane.Stop(), 0) << quorvane.Diagnostics();
    return;
  }
  ASSERT_TRUE(caller.WaitForEvent("CALL_ESTABLISHED"))
      << caller.Diagnostics() << quorvane.Diagnostics();
  ASSERT_TRUE(quorvane.WaitForLine("Call Connected."));
  std::this_thread::sleep_for(2s);  // the greeting plays to its end
  if (dialled.holds) {
    // A re-INVITE each way, each with the call's key.
    caller.Command("hold");
    std::this_thread::sleep_for(3s);
    caller.Command("resume");
    std::this_thread::sleep_for(1s);
  }
  caller.Command("sndcode", "2");
  ASSERT_TRUE(caller.WaitForEvent("CALL_CLOSED")) << caller.Diagnostics() << quorvane.Diagnostics();
  caller.Quit();
  // baresip says so once both ends have keys; the greeting it heard went through them.
  bool encrypted =
      caller.Diagnostics().find(Dtls(dialled) ? "DTLS-SRTP complete" : "SRTP is Enabled") !=
      std::string::npos;
  EXPECT_EQ(encrypted, *dialled.mediaenc != '\0') << caller.Diagnostics();
  if (Dtls(dialled)) {
    EXPECT_NE(caller.Diagnostics().find("verified sha-256 fingerprint OK"), std::string::npos)
        << caller.Diagnostics();
  }
  if (dialled.holds) {
    EXPECT_NE(caller.Diagnostics().find("\"ok\":true,\"data\":\"\",\"token\":\"resume\""),
              std::string::npos)
        << caller.Diagnostics();
  }
  std::vector<std::int16_t> heard = caller.Heard();
  EXPECT_GT(heard.empty() ? 0 : *std::max_element(heard.begin(), heard.end()), 4000);
  EXPECT_EQ(quorvane.Pool(), "caller,2\r\n") << quorvane.Diagnostics() << caller.Diagnostics();
  EXPECT_EQ(quorvane.Stop(), 0) << quorvane.Diagnostics();
}

INSTANTIATE_TEST_SUITE_P(
    Transports, BaresipTransport,
    ::testing::Values(
        Dialled{"Tcp", ";transport=tcp", false, "", "off", true},
        Dialled{"Tls", ";transport=tls", true, "", "offer", true},
        Dialled{"TlsSrtp", ";transport=tls", true, "srtp", "offer", true},
        Dialled{"TlsSrtpMandatory", ";transport=tls", true, "srtp-mand", "require", true},
        Dialled{"TlsSrtpHeldAndResumed", ";transport=tls", true, "srtp-mand", "require", true,
                true},
        Dialled{"TlsPlainToALineThatRequiresSrtp", ";transport=tls", true, "", "require", false},
        // The key would travel in the clear.
        Dialled{"UdpSrtpMandatory", "", false, "srtp-mand", "offer", false},
        Dialled{"UdpDtlsSrtp", "", false, "dtls_srtp", "offer", true},
        Dialled{"UdpDtlsSrtpHeldAndResumed", "", false, "dtls_srtp", "require", true, true},
        Dialled{"TlsDtlsSrtpMandatory", ";transport=tls", true, "dtls_srtp", "require", true},
        Dialled{"TcpDtlsSrtpToALineOfDtlsAlone", ";transport=tcp", false, "dtls_srtp", "require",
                true, false, "dtls"},
        Dialled{"UdpDtlsSrtpToALineOfSdesAlone", "", false, "dtls_srtp", "offer", false, false,
                "sdes"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace e2e
