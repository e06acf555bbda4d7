#pragma once
// Loopback UDP ports that nothing uses at the moment of asking.
#include <cstdint>

namespace peers {

std::uint16_t FreeUdpPort();
// Whether nothing is bound to 127.0.0.1:port (UDP) right now.
bool PortIsFree(std::uint16_t port);
// A loopback TCP port that nothing listens on.
std::uint16_t FreeTcpPort();
// An even port whose next `count` - 1 ports are free as well (RTP and RTCP, SIPp's media).
std::uint16_t FreeUdpPortRun(int count);

}  // namespace peers
