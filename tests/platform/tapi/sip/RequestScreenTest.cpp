#include "platform/tapi/sip/RequestScreen.h"

#include <gtest/gtest.h>

#include <string>

namespace sipline {
namespace {

const std::string kBody = "v=0\r\n";

// A request of `headers` (each ending in CRLF) and `body`, as libre parses it off UDP.
Screening Screen(const std::string& headers, const std::string& body = kBody) {
  std::string text = "INVITE sip:poll@127.0.0.1 SIP/2.0\r\n" + headers + "\r\n" + body;
  mbuf* buffer = mbuf_alloc(text.size());
  EXPECT_EQ(mbuf_write_mem(buffer, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            0);
  buffer->pos = 0;
  sip_msg* msg = nullptr;
  Screening screening{Screening::kWellFormed, 0, "not decoded", ""};
  if (sip_msg_decode(&msg, buffer) == 0) {
    msg->tp = SIP_TRANSP_UDP;
    screening = ScreenRequest(msg);
  }
  mem_deref(msg);
  mem_deref(buffer);
  return screening;
}

std::string Headers(const std::string& length = std::to_string(kBody.size()),
                    const std::string& extra = "") {
  return "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
         "From: <sip:1@h>;tag=a\r\nTo: <sip:2@h>\r\nCall-ID: c1\r\nCSeq: 1 INVITE\r\n" +
         extra + (length.empty() ? "" : "Content-Length: " + length + "\r\n");
}

TEST(RequestScreen, WellFormedRequestsPassAndOthersAreRefusedWithTheirReason) {
  struct Case {
    std::string headers;
    std::string body;
    Screening::Verdict verdict;
    std::uint16_t status;
    std::string reason;
  };
  std::string filler(kRequestLimit, 'x');
  const Case cases[] = {
      {Headers(), kBody, Screening::kWellFormed, 0, ""},
      {Headers(""), kBody, Screening::kWellFormed, 0, ""},  // UDP may leave the length out
      {Headers("0"), "", Screening::kWellFormed, 0, ""},
      {"v: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK2\r\nf: <sip:1@h>\r\nt: <sip:2@h>\r\ni: "
       "c\r\nCSeq: 1 INVITE\r\n",
       kBody, Screening::kWellFormed, 0, ""},  // compact forms
      {Headers().substr(Headers().find("From")), kBody, Screening::kUnanswerable, 0, "Missing Via"},
      {"Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK3\r\nTo: <sip:2@h>\r\nCall-ID: c\r\nCSeq: 1 "
       "INVITE\r\n",
       kBody, Screening::kRefused, 400, "Missing From"},
      {Headers("5", "f: <sip:3@h>;tag=b\r\n"), kBody, Screening::kRefused, 400,
       "More Than One From"},
      {Headers("5", "Call-ID: c2\r\n"), kBody, Screening::kRefused, 400, "More Than One Call-ID"},
      {Headers("5", "Content-Length: 5\r\n"), kBody, Screening::kRefused, 400,
       "More Than One Content-Length"},
      {"Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK4\r\nFrom: <sip:1@h>;tag=a\r\nTo: "
       "<sip:2@h>\r\nCall-ID: c\r\nCSeq: 1 BYE\r\n",
       kBody, Screening::kRefused, 400, "CSeq Method Mismatch"},
      {Headers("6"), kBody, Screening::kRefused, 400, "Content-Length Beyond The Body"},
      {Headers("-1"), kBody, Screening::kRefused, 400, "Bad Content-Length"},
      {Headers("+5"), kBody, Screening::kRefused, 400, "Bad Content-Length"},
      {Headers("99999999999999999999"), kBody, Screening::kRefused, 400, "Bad Content-Length"},
      // 8 KB or more: the body made it too large, or the headers alone did.
      {Headers(std::to_string(filler.size())), filler, Screening::kRefused, 413,
       "Request Entity Too Large"},
      {Headers("", "Subject: " + filler + "\r\n"), kBody, Screening::kRefused, 513,
       "Message Too Large"},
      // Numbers libre would read modulo 2^32, and leading zeros, which are fine.
      {"Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK5\r\nFrom: <sip:1@h>;tag=a\r\nTo: "
       "<sip:2@h>\r\nCall-ID: c\r\nCSeq: 4294967297 INVITE\r\n",
       kBody, Screening::kRefused, 400, "Bad CSeq"},
      {"Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK6\r\nFrom: <sip:1@h>;tag=a\r\nTo: "
       "<sip:2@h>\r\nCall-ID: c\r\nCSeq: 0009 INVITE\r\nMax-Forwards: 0070\r\n",
       kBody, Screening::kWellFormed, 0, ""},
      {Headers("5", "Max-Forwards: 256\r\n"), kBody, Screening::kRefused, 400, "Bad Max-Forwards"},
      {Headers("5", "Expires: 4294967296\r\n"), kBody, Screening::kRefused, 400, "Bad Expires"},
      // Addresses as RFC 3261 25.1 has them, and as it has them not.
      {Headers("5", "Contact: \"Doe, Jane\" <sip:5,5@h>, <sip:6@h>;expires=60\r\n"), kBody,
       Screening::kWellFormed, 0, ""},
      {"Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK7\r\nFrom: Doe, Jane <sip:1@h>;tag=a\r\n"
       "To: <sip:2@h>\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n",
       kBody, Screening::kRefused, 400, "Bad Display Name"},
      {Headers("5", "Contact: < sip:5@h >\r\n"), kBody, Screening::kRefused, 400,
       "Space In Address"},
      {Headers("5", "Contact: \"Doe <sip:5@h>\r\n"), kBody, Screening::kRefused, 400,
       "Unterminated Quoted String"},
      {Headers("5", "Contact: sip:5@h?Route=x\r\n"), kBody, Screening::kRefused, 400,
       "URI Headers Outside <>"},
      {Headers("5", "Contact: <sip:5@h>;;expires=60\r\n"), kBody, Screening::kRefused, 400,
       "Extraneous Separators"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.substr(0, 120));
    Screening screening = Screen(c.headers, c.body);
    EXPECT_EQ(screening.verdict, c.verdict);
    EXPECT_EQ(screening.status, c.status);
    EXPECT_EQ(screening.reason, c.reason);
  }
}

}  // namespace
}  // namespace sipline
