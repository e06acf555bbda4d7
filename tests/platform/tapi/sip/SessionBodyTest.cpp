#include "platform/tapi/sip/SessionBody.h"

#include <gtest/gtest.h>

#include <string>

namespace sipline {
namespace {

const std::string kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n";
// An IAM as SIP-I gateways carry it: binary, with bytes that look like line ends and NULs.
const std::string kIsup = std::string("\x01\x00\x49\x00\x00\x03\x02\x00\x07\x04\x10\x0d\x0a", 13);

std::string Mixed(const std::string& boundary) { return "multipart/mixed;boundary=" + boundary; }

struct Case {
  const char* name;
  std::string contentType;
  std::string body;
  SessionBody::Kind kind;
  std::uint16_t status;            // kRefused
  std::string reason;              // kRefused
  std::string description = kSdp;  // kDescription
};

// The common SIP-I body: SDP, then ISUP with its disposition.
std::string SdpAndIsup(const std::string& isupDisposition, const std::string& eol = "\r\n") {
  return "--b1" + eol + "Content-Type: application/sdp" + eol + eol + kSdp + eol + "--b1" + eol +
         "Content-Type: application/isup;version=itu-t92+;base=itu-t92+" + eol + isupDisposition +
         eol + eol + kIsup + eol + "--b1--" + eol;
}

std::string LfOnly(std::string text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

TEST(SessionBody, TheSdpOfABodyIsFoundAndWhatCannotBeReadIsRefused) {
  const std::string sdpPart = "--b1\r\nContent-Type: application/sdp\r\n\r\n" + kSdp + "\r\n";
  const Case cases[] = {
      {"plain SDP", "application/sdp", kSdp, SessionBody::kDescription, 0, ""},
      {"plain SDP, parameters", "Application/SDP ; charset=utf-8", kSdp, SessionBody::kDescription,
       0, ""},
      {"no body", Mixed("b1"), "", SessionBody::kNone, 0, "", ""},
      {"SDP and optional ISUP", Mixed("b1"),
       SdpAndIsup("Content-Disposition: signal;handling=optional"), SessionBody::kDescription, 0,
       ""},
      {"ISUP first", Mixed("b1"),
       "--b1\r\nContent-Type: application/isup\r\nContent-Disposition: signal; "
       "handling=\"Optional\"\r\n\r\n" +
           kIsup + "\r\n" + sdpPart + "--b1--",
       SessionBody::kDescription, 0, ""},
      {"SDP and required ISUP", Mixed("b1"),
       SdpAndIsup("Content-Disposition: signal;handling=required"), SessionBody::kRefused, 415,
       "Unsupported Body Part"},
      {"ISUP without a disposition is required", Mixed("b1"), SdpAndIsup("X-Note: none"),
       SessionBody::kRefused, 415, "Unsupported Body Part"},
      {"unknown handling is required", Mixed("b1"),
       SdpAndIsup("Content-Disposition: signal;handling=maybe"), SessionBody::kRefused, 415,
       "Unsupported Body Part"},
      {"SDP alone", Mixed("b1"), sdpPart + "--b1--\r\n", SessionBody::kDescription, 0, ""},
      {"SDP with session disposition", Mixed("b1"),
       "--b1\r\nContent-Type: application/sdp\r\nContent-Disposition: "
       "session;handling=required\r\n\r\n" +
           kSdp + "\r\n--b1--",
       SessionBody::kDescription, 0, ""},
      {"early-session SDP is no offer", Mixed("b1"),
       "--b1\r\nContent-Type: application/sdp\r\nContent-Disposition: "
       "early-session;handling=optional\r\n\r\n" +
           kSdp + "\r\n--b1--",
       SessionBody::kNone, 0, "", ""},
      {"only optional parts", Mixed("b1"),
       "--b1\r\nContent-Type: application/isup\r\nContent-Disposition: "
       "signal;handling=optional\r\n\r\n" +
           kIsup + "\r\n--b1--",
       SessionBody::kNone, 0, "", ""},
      {"two SDP parts", Mixed("b1"), sdpPart + sdpPart + "--b1--", SessionBody::kRefused, 400,
       "More Than One Session Description"},
      {"preamble and epilogue", Mixed("b1"),
       "This is a multipart message.\r\n--b1 is a delimiter only on its own\r\n" + sdpPart +
           "--b1--\r\nEpilogue\r\n--b1\r\n",
       SessionBody::kDescription, 0, ""},
      {"LF line ends", Mixed("b1"),
       LfOnly(SdpAndIsup("Content-Disposition: signal;handling=optional")),
       SessionBody::kDescription, 0, "", LfOnly(kSdp)},
      {"transport padding after delimiters", Mixed("b1"),
       "--b1 \t\r\nContent-Type: application/sdp\r\n\r\n" + kSdp + "\r\n--b1--  \r\n",
       SessionBody::kDescription, 0, ""},
      {"quoted boundary with a space", "multipart/mixed; boundary=\"a b;c\"",
       "--a b;c\r\nContent-Type: application/sdp\r\n\r\n" + kSdp + "\r\n--a b;c--",
       SessionBody::kDescription, 0, ""},
      {"folded part header", Mixed("b1"),
       "--b1\r\nContent-Type:\r\n application/sdp\r\n\r\n" + kSdp + "\r\n--b1--",
       SessionBody::kDescription, 0, ""},
      {"a line that starts with the boundary", Mixed("b1"),
       "--b1\r\nContent-Type: application/sdp\r\n\r\n" + kSdp + "--b1x\r\n\r\n--b1--",
       SessionBody::kDescription, 0, "", kSdp + "--b1x\r\n"},
      {"nested", Mixed("outer"),
       "--outer\r\nContent-Type: " + Mixed("b1") + "\r\n\r\n" +
           SdpAndIsup("Content-Disposition: signal;handling=optional") + "\r\n--outer--",
       SessionBody::kDescription, 0, ""},
      {"alternative: the SDP", "multipart/alternative;boundary=alt",
       "--alt\r\nContent-Type: application/sdp\r\n\r\n" + kSdp +
           "\r\n--alt\r\nContent-Type: application/x-future-sdp\r\n\r\nv=9\r\n--alt--",
       SessionBody::kDescription, 0, ""},
      {"alternative: none the line reads", "multipart/alternative;boundary=alt",
       "--alt\r\nContent-Type: text/html\r\n\r\n<p>\r\n--alt--", SessionBody::kRefused, 415,
       "No Alternative Supported"},
      {"missing boundary", "multipart/mixed", sdpPart + "--b1--", SessionBody::kRefused, 400,
       "Missing Boundary"},
      {"empty boundary", "multipart/mixed;boundary=\"\"", sdpPart, SessionBody::kRefused, 400,
       "Bad Boundary"},
      {"boundary too long", Mixed(std::string(71, 'x')), sdpPart, SessionBody::kRefused, 400,
       "Bad Boundary"},
      {"unterminated quote", "multipart/mixed;boundary=\"b1", sdpPart, SessionBody::kRefused, 400,
       "Bad Content-Type"},
      {"boundary not found", Mixed("other"), sdpPart + "--b1--", SessionBody::kRefused, 400,
       "Boundary Not Found"},
      {"unterminated", Mixed("b1"), sdpPart, SessionBody::kRefused, 400,
       "Unterminated Multipart Body"},
      {"no parts", Mixed("b1"), "--b1--\r\n", SessionBody::kRefused, 400,
       "Multipart Body Without Parts"},
      {"a part without headers is text/plain", Mixed("b1"), "--b1\r\n\r\n" + kSdp + "\r\n--b1--",
       SessionBody::kRefused, 415, "Unsupported Body Part"},
      {"a part that starts with its content", Mixed("b1"), "--b1\r\n" + kSdp + "\r\n--b1--",
       SessionBody::kRefused, 400, "Bad Body Part Header"},
      {"two types in a part", Mixed("b1"),
       "--b1\r\nContent-Type: application/sdp\r\ncontent-type: text/plain\r\n\r\n" + kSdp +
           "\r\n--b1--",
       SessionBody::kRefused, 400, "Bad Body Part Header"},
      {"a part type without subtype", Mixed("b1"),
       "--b1\r\nContent-Type: application\r\n\r\n" + kSdp + "\r\n--b1--", SessionBody::kRefused,
       400, "Bad Body Part Content-Type"},
      {"SDP in base64", Mixed("b1"),
       "--b1\r\nContent-Type: application/sdp\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "dj0wDQo=\r\n--b1--",
       SessionBody::kRefused, 415, "Unsupported Transfer Encoding"},
      {"unsupported type", "application/isup", kIsup, SessionBody::kRefused, 415,
       "Unsupported Media Type"},
      {"no Content-Type", "", kSdp, SessionBody::kRefused, 415, "Unsupported Media Type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionBody found = FindSessionDescription(c.contentType, "", c.body);
    ASSERT_EQ(found.kind, c.kind) << found.status << " " << found.reason;
    if (c.kind == SessionBody::kRefused) {
      EXPECT_EQ(found.status, c.status);
      EXPECT_EQ(found.reason, c.reason);
      EXPECT_EQ(found.headers,
                c.status == 415 ? std::string("Accept: ") + kAcceptedBodies + "\r\n" : "");
    } else {
      EXPECT_EQ(found.description, c.description);
    }
  }
}

TEST(SessionBody, TheRequestsOwnDispositionSaysWhetherABodyItCannotReadMayBePassedOver) {
  EXPECT_EQ(FindSessionDescription("application/isup", "signal;handling=optional", kIsup).kind,
            SessionBody::kNone);
  EXPECT_EQ(FindSessionDescription("application/isup", "signal", kIsup).kind,
            SessionBody::kRefused);
  EXPECT_EQ(FindSessionDescription("application/sdp", "session", kSdp).kind,
            SessionBody::kDescription);
  EXPECT_EQ(FindSessionDescription("application/sdp", "signal;handling=", kSdp).status, 400);
}

// Limits keep a stranger's body cheap: nesting, and parts in all.
TEST(SessionBody, NestingAndPartsAreBounded) {
  auto nested = [](int depth) {
    std::string body = "--b0\r\nContent-Type: application/sdp\r\n\r\n" + kSdp + "\r\n--b0--";
    for (int level = 1; level < depth; ++level) {
      std::string inner = "b" + std::to_string(level - 1);
      std::string outer = "b" + std::to_string(level);
      body = "--" + outer + "\r\nContent-Type: " + Mixed(inner) + "\r\n\r\n" + body + "\r\n--" +
             outer + "--";
    }
    return FindSessionDescription(Mixed("b" + std::to_string(depth - 1)), "", body);
  };
  EXPECT_EQ(nested(4).kind, SessionBody::kDescription);
  SessionBody deep = nested(5);
  EXPECT_EQ(deep.status, 415);
  EXPECT_EQ(deep.reason, "Multipart Nested Too Deep");

  auto parts = [](int count) {
    std::string body;
    for (int i = 1; i < count; ++i) {
      body +=
          "--b1\r\nContent-Type: text/plain\r\nContent-Disposition: "
          "render;handling=optional\r\n\r\nhi\r\n";
    }
    body += "--b1\r\nContent-Type: application/sdp\r\n\r\n" + kSdp + "\r\n--b1--";
    return FindSessionDescription(Mixed("b1"), "", body);
  };
  EXPECT_EQ(parts(32).kind, SessionBody::kDescription);
  EXPECT_EQ(parts(33).reason, "Too Many Body Parts");
}

}  // namespace
}  // namespace sipline
