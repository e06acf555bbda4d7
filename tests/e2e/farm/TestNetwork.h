#pragma once
// Hosts for a farm across machines, made of network namespaces on this machine: a front
// host holding a bridge, and line hosts joined to it by veth pairs on one /24. Needs root
// (CI runs as root); Ready() says false and Why() why when the machine does not allow it.
#include <string>
#include <vector>

namespace e2e {

class TestNetwork {
 public:
  explicit TestNetwork(int lineHosts);
  ~TestNetwork();  // removes the namespaces, and with them their links
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  bool Ready() const { return why_.empty(); }
  const std::string& Why() const { return why_; }
  // Host 0 is the front; 1.. the line hosts.
  const std::string& Namespace(int host) const { return names_.at(host); }
  std::string Address(int host) const;
  // `ip netns exec NAME`, to put before a command.
  std::vector<std::string> Exec(int host) const;

 private:
  bool Run(const std::vector<std::string>& argv);

  std::string subnet_;  // "10.x.y."
  std::vector<std::string> names_;
  std::vector<std::string> made_;
  std::string why_;
};

// The calling thread's network namespace, for as long as it lives (children it starts go
// along); the thread's own comes back at the end.
class InNamespace {
 public:
  explicit InNamespace(const std::string& name);
  ~InNamespace();
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  bool Entered() const { return entered_; }

 private:
  int own_ = -1;
  bool entered_ = false;
};

// A SIPp offer that names the caller's own address on the bridge, where the line sends its
// audio.
std::string BridgeOffer();

}  // namespace e2e
