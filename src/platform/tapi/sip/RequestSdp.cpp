#include "platform/tapi/sip/RequestSdp.h"

namespace sipline {

namespace {

std::string_view HeaderValue(const sip_msg* msg, sip_hdrid id) {
  const sip_hdr* header = sip_msg_hdr(msg, id);
  if (header == nullptr || header->val.p == nullptr) return {};
  return {header->val.p, header->val.l};
}

}  // namespace

SessionBody SessionBodyOf(const sip_msg* msg) {
  std::string_view body(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb));
  return FindSessionDescription(HeaderValue(msg, SIP_HDR_CONTENT_TYPE),
                                HeaderValue(msg, SIP_HDR_CONTENT_DISPOSITION), body);
}

// The line break before a part's delimiter belongs to the delimiter, so a description that
// was a part may lack its last one; it gets it back.
RequestSdp::RequestSdp(const sip_msg* msg) : body_(SessionBodyOf(msg)) {
  std::string_view text = Present() ? body_.description : std::string_view();
  bool mend = !text.empty() && text.back() != '\n';
  buffer_ = mbuf_alloc(text.size() + 2);
  if (buffer_ == nullptr) return;
  (void)mbuf_write_mem(buffer_, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (mend) (void)mbuf_write_str(buffer_, "\r\n");
  buffer_->pos = 0;
}

RequestSdp::~RequestSdp() { mem_deref(buffer_); }

}  // namespace sipline
