#pragma once
// The page's listening socket. An address another program listens on is refused, never
// shared: with SO_REUSEPORT two servers would take turns at answering.
#include <string>

#include "resultspage/ListenAddress.h"

namespace resultspage {

// A listening, non-blocking socket, or -1 with the reason in `error` ("address already in
// use"). `port` gets the port bound, the free one chosen for port 0.
int OpenListenSocket(const ListenAddress& address, int* port, std::string* error);

}  // namespace resultspage
