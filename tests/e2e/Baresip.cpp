#include "Baresip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "FreePort.h"
#include "QuorvaneConsole.h"

namespace e2e {

namespace {

// Its media ports come from the test's own, not from the whole range that baresip picks from.
constexpr int kRtpPorts = 8;

// `extra` comes before the modules: a module it loads (srtp) is there when the account is read.
std::string Config(std::uint16_t sipPort, std::uint16_t controlPort, std::uint16_t rtpPort,
                   const std::string& speak, const std::string& recordings,
                   const std::string& extra) {
  return "poll_method epoll\n"
         "sip_listen 127.0.0.1:" +
         std::to_string(sipPort) +
         "\n"
         "rtp_ports " +
         std::to_string(rtpPort) + "-" + std::to_string(rtpPort + kRtpPorts - 1) +
         "\n"
         "call_local_timeout 120\n"
         "audio_player aubridge,quorvane\n"
         "audio_alert aubridge,quorvane\n"
         "audio_source aufile," +
         speak +
         "\n"
         "audio_srate 8000\n"
         "audio_channels 1\n"
         "module_path /usr/lib/baresip/modules\n" +
         extra +
         "module g711.so\n"
         "module aufile.so\n"
         "module aubridge.so\n"
         "module sndfile.so\n"
         "module account.so\n"
         "module menu.so\n"
         "module ctrl_tcp.so\n"
         "ctrl_tcp_listen 127.0.0.1:" +
         std::to_string(controlPort) + "\nsnd_path " + recordings + "\n";
}

}  // namespace

Baresip::Baresip(const peers::TempFolder& folder, const std::string& speak,
                 const BaresipSetup& setup)
    : folder_(folder), recordings_(folder.File("heard")) {
  std::filesystem::create_directories(folder.File("baresip"));
  std::filesystem::create_directories(recordings_);
  // Its SIP port and the next one (TLS) must be free, and its control port apart from them.
  std::uint16_t sipPort = peers::FreeUdpPortRun(2);
  std::uint16_t controlPort = peers::FreeTcpPort();
  std::uint16_t rtpPort = peers::FreeUdpPortRun(kRtpPorts);
  folder.Write("baresip/config",
               Config(sipPort, controlPort, rtpPort, speak, recordings_, setup.config));
  folder.Write("baresip/accounts",
               "<sip:caller@127.0.0.1>;regint=0;audio_codecs=PCMU" + setup.accountParams + "\n");
  folder.Write("baresip/contacts", "");
  process_ = std::make_unique<peers::ChildProcess>(
      "baresip", std::vector<std::string>{"baresip", "-f", folder.File("baresip")}, folder.Path());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(controlPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline && process_->Running()) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      control_ = fd;
      break;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (control_ >= 0) reader_ = std::thread(&Baresip::Read, this);
}

Baresip::~Baresip() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quitting_ = true;
  }
  if (reader_.joinable()) reader_.join();
  if (control_ >= 0) ::close(control_);
  process_->Stop();
}

void Baresip::Command(const std::string& command, const std::string& params) {
  std::string json = "{\"command\":\"" + command + "\",\"params\":\"" + params + "\",\"token\":\"" +
                     command + "\"}";
  std::string netstring = std::to_string(json.size()) + ":" + json + ",";
  (void)::send(control_, netstring.data(), netstring.size(), MSG_NOSIGNAL);
}

void Baresip::Read() {
  char buffer[4096];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (quitting_) return;
    }
    pollfd waiting{control_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    ssize_t n = ::recv(control_, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
}

bool Baresip::WaitForEvent(const std::string& type, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::string wanted = "\"type\":\"" + type + "\"";
  return changed_.wait_for(lock, timeout,
                           [&] { return received_.find(wanted) != std::string::npos; });
}

void Baresip::Quit() {
  Command("quit");
  process_->Wait(std::chrono::seconds(10));
}

std::vector<std::int16_t> Baresip::Heard() const {
  for (const auto& entry : std::filesystem::directory_iterator(recordings_)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0) {
      return ReadWaveSamples(entry.path().string());
    }
  }
  return {};
}

std::string Baresip::Diagnostics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return "baresip said:\n" + process_->Output() + process_->Errors() + "\nits events:\n" +
         received_;
}

}  // namespace e2e
