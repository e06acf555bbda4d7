#pragma once
// The session description of a request as libre parsed it: its body, or the SDP part of a
// multipart one (SessionBody), in a buffer of its own for libre's SDP.
#include "platform/tapi/sip/Re.h"
#include "platform/tapi/sip/SessionBody.h"

namespace sipline {

SessionBody SessionBodyOf(const sip_msg* msg);

class RequestSdp {
 public:
  explicit RequestSdp(const sip_msg* msg);
  ~RequestSdp();
  RequestSdp(const RequestSdp&) = delete;
  RequestSdp& operator=(const RequestSdp&) = delete;

  // Whether the request carries a session description.
  bool Present() const { return body_.kind == SessionBody::kDescription; }
  // The description, empty when there is none; nullptr only when memory ran out.
  mbuf* Buffer() const { return buffer_; }
  const SessionBody& Body() const { return body_; }

 private:
  SessionBody body_;
  mbuf* buffer_ = nullptr;
};

}  // namespace sipline
