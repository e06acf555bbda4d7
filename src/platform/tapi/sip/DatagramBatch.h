#pragma once
// What waits on a UDP socket that the loop does not watch, read on a clock of its own: one
// recvmmsg fills a batch of reused buffers, so a read that finds one datagram costs one
// call, not a second one to find the socket empty.
#include <array>
#include <cstddef>

#include "platform/tapi/sip/Re.h"

namespace sipline {

class DatagramBatch {
 public:
  using Handler = void (*)(const sa* source, mbuf* datagram, void* arg);

  DatagramBatch() = default;
  ~DatagramBatch();
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  // The buffers; false when there is no memory for them.
  bool Open();
  // Hands each datagram waiting on `fd` to `handler`, in order, up to `limit` of them; the
  // rest wait for the next read. The datagram is the handler's only during the call.
  void ReadWaiting(int fd, std::size_t limit, Handler handler, void* arg);

 private:
  static constexpr std::size_t kBatch = 4;
  std::array<mbuf*, kBatch> buffers_{};
};

}  // namespace sipline
