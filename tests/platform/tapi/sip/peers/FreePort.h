#pragma once
// Loopback ports for a test's peers that no other test takes meanwhile.
//
// A port found free and closed again can be taken by anyone before the peer binds it, so a
// test process reserves blocks of ports below the kernel's ephemeral range with a lock file
// per block (held until the process ends): tests running side by side, of this suite or of
// another one on the same machine, never hand out the same port.
#include <netinet/in.h>

#include <cstdint>

namespace peers {

std::uint16_t FreeUdpPort();
// Whether nothing is bound to 127.0.0.1:port (UDP) right now.
bool PortIsFree(std::uint16_t port);
// A loopback TCP port that nothing listens on.
std::uint16_t FreeTcpPort();
// An even port whose next `count` - 1 ports are free as well (RTP and RTCP, SIPp's media).
std::uint16_t FreeUdpPortRun(int count);
// 127.0.0.1:port.
sockaddr_in Loopback(std::uint16_t port);

}  // namespace peers
