#include "platform/tapi/sip/DatagramBatch.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>

namespace sipline {

namespace {

// As much as libre reads in one go; a longer datagram is cut, as there.
constexpr std::size_t kDatagramRoom = 8192;

}  // namespace

DatagramBatch::~DatagramBatch() {
  for (mbuf* buffer : buffers_) mem_deref(buffer);
}

bool DatagramBatch::Open() {
  for (mbuf*& buffer : buffers_) {
    if (buffer == nullptr) buffer = mbuf_alloc(kDatagramRoom);
    if (buffer == nullptr) return false;
  }
  return true;
}

void DatagramBatch::ReadWaiting(int fd, std::size_t limit, Handler handler, void* arg) {
  std::array<mmsghdr, kBatch> headers{};
  std::array<iovec, kBatch> parts{};
  std::array<sa, kBatch> sources{};
  for (std::size_t done = 0; done < limit;) {
    const std::size_t room = std::min(kBatch, limit - done);
    for (std::size_t i = 0; i < room; ++i) {
      parts[i] = iovec{buffers_[i]->buf, buffers_[i]->size};
      headers[i] = mmsghdr{};
      headers[i].msg_hdr.msg_iov = &parts[i];
      headers[i].msg_hdr.msg_iovlen = 1;
      headers[i].msg_hdr.msg_name = &sources[i].u;
      headers[i].msg_hdr.msg_namelen = sizeof sources[i].u;
    }
    int got =
        ::recvmmsg(fd, headers.data(), static_cast<unsigned int>(room), MSG_DONTWAIT, nullptr);
    if (got <= 0) return;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
      sources[i].len = headers[i].msg_hdr.msg_namelen;
      buffers_[i]->pos = 0;
      buffers_[i]->end = headers[i].msg_len;
      handler(&sources[i], buffers_[i], arg);
    }
    done += static_cast<std::size_t>(got);
    if (static_cast<std::size_t>(got) < room) return;
  }
}

}  // namespace sipline
