#include "TestNetwork.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "ChildProcess.h"

namespace e2e {

TestNetwork::TestNetwork(int lineHosts) {
  if (::geteuid() != 0) {
    why_ = "network namespaces need root";
    return;
  }
  std::random_device seed;
  std::uniform_int_distribution<int> byte(1, 254);
  subnet_ = "10." + std::to_string(byte(seed)) + "." + std::to_string(byte(seed)) + ".";
  std::string stem = "qvfarm" + std::to_string(::getpid()) + "-" + std::to_string(byte(seed));
  for (int host = 0; host <= lineHosts; ++host)
    names_.push_back(stem + (host == 0 ? "f" : "h" + std::to_string(host)));
  for (const std::string& name : names_) {
    if (!Run({"ip", "netns", "add", name})) return;
    made_.push_back(name);
    if (!Run({"ip", "-n", name, "link", "set", "lo", "up"})) return;
  }
  const std::string& front = names_[0];
  if (!Run({"ip", "-n", front, "link", "add", "br0", "type", "bridge"}) ||
      !Run({"ip", "-n", front, "addr", "add", Address(0) + "/24", "dev", "br0"}) ||
      !Run({"ip", "-n", front, "link", "set", "br0", "up"})) {
    return;
  }
  for (int host = 1; host <= lineHosts; ++host) {
    std::string port = "h" + std::to_string(host);
    if (!Run({"ip", "-n", front, "link", "add", port, "type", "veth", "peer", "name", "eth0",
              "netns", names_[host]}) ||
        !Run({"ip", "-n", front, "link", "set", port, "master", "br0", "up"}) ||
        !Run({"ip", "-n", names_[host], "addr", "add", Address(host) + "/24", "dev", "eth0"}) ||
        !Run({"ip", "-n", names_[host], "link", "set", "eth0", "up"})) {
      return;
    }
  }
}

TestNetwork::~TestNetwork() {
  for (const std::string& name : made_) Run({"ip", "netns", "del", name});
}

std::string TestNetwork::Address(int host) const { return subnet_ + std::to_string(host + 1); }

std::vector<std::string> TestNetwork::Exec(int host) const {
  return {"ip", "netns", "exec", names_.at(host)};
}

bool TestNetwork::Run(const std::vector<std::string>& argv) {
  peers::TempFolder folder;
  peers::ChildProcess ip("ip", argv, folder.Path());
  std::optional<int> status = ip.Wait(std::chrono::seconds(10));
  if (status == 0) return true;
  if (why_.empty()) {
    why_ = "cannot make the test network: ";
    for (const std::string& arg : argv) why_ += arg + " ";
    why_ += "says: " + ip.Errors();
  }
  return false;
}

InNamespace::InNamespace(const std::string& name) {
  own_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  entered_ = own_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) ::close(target);
}

InNamespace::~InNamespace() {
  if (entered_) (void)::setns(own_, CLONE_NEWNET);
  if (own_ >= 0) ::close(own_);
}

std::string BridgeOffer() {
  return "v=0\n"
         "      o=- 1 1 IN IP4 [local_ip]\n"
         "      s=-\n"
         "      c=IN IP4 [local_ip]\n"
         "      t=0 0\n"
         "      m=audio [rtp_port] RTP/AVP 0 101\n"
         "      a=rtpmap:0 PCMU/8000\n"
         "      a=rtpmap:101 telephone-event/8000\n"
         "      a=fmtp:101 0-15\n";
}

}  // namespace e2e
