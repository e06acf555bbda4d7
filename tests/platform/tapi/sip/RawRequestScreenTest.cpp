#include "platform/tapi/sip/RawRequestScreen.h"

#include <gtest/gtest.h>

#include <string>

namespace sipline {
namespace {

std::string Crlf(const std::string& text) {
  std::string wire;
  for (char c : text) {
    if (c == '\n') wire += '\r';
    wire += c;
  }
  return wire;
}

std::string BranchOf(const std::string& datagram) {
  std::size_t at = datagram.find(";branch=");
  return at == std::string::npos ? "" : datagram.substr(at, datagram.find("\r\n", at) - at);
}

// An INVITE of RFC 2543, and its CANCEL and ACK: the same transaction to libre.
TEST(RawRequestScreen, AnRfc2543TransactionIsGivenOneBranchAndWhatADialogNeeds) {
  const std::string rest =
      "Via: SIP/2.0/UDP 127.0.0.1:5070\n"
      "From: <sip:+13035551111@example.net;user=phone>\n"
      "To: sip:+16505552222@example.net;user=phone\n"
      "Call-ID: inv2543.1717@example.com\n";
  std::string invite =
      Crlf("INVITE sip:UserB@example.com SIP/2.0\n" + rest + "CSeq: 56 INVITE\n\n");
  std::string cancel =
      Crlf("CANCEL sip:UserB@example.com SIP/2.0\n" + rest + "CSeq: 56 CANCEL\n\n");
  std::string ack = Crlf("ACK sip:UserB@example.com SIP/2.0\n" + rest + "CSeq: 56 ACK\n\n");
  std::string other = Crlf("INVITE sip:UserB@example.com SIP/2.0\n" + rest + "CSeq: 57 INVITE\n\n");
  for (std::string* request : {&invite, &cancel, &ack, &other}) {
    EXPECT_EQ(ScreenDatagram(request).kind, RawVerdict::kPass) << *request;
  }
  EXPECT_NE(BranchOf(invite), "");
  EXPECT_EQ(BranchOf(cancel), BranchOf(invite));
  EXPECT_EQ(BranchOf(ack), BranchOf(invite));
  EXPECT_NE(BranchOf(other), BranchOf(invite));
  EXPECT_NE(invite.find("From: <sip:+13035551111@example.net;user=phone>;tag="), std::string::npos)
      << invite;
  EXPECT_NE(invite.find("\r\nContact: <sip:+13035551111@example.net;user=phone>\r\n\r\n"),
            std::string::npos)
      << invite;
}

TEST(RawRequestScreen, WhatLibreCannotReadIsAnsweredFromItsHeaders) {
  const std::string headers =
      "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKa\n"
      "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKb\n"
      "From: <sip:a@example.com>;tag=1\n"
      "To: <sip:b@example.com>\n"
      "Call-ID: c1\n";
  struct Case {
    std::string startLine;
    std::string cseq;
    RawVerdict::Kind kind;
    std::string status;
  };
  const Case cases[] = {
      {"OPTIONS sip:b@example.com SIP/7.0", "1 OPTIONS", RawVerdict::kAnswer, "505 "},
      {"OPTIONS nobodyknows:this SIP/2.0", "1 OPTIONS", RawVerdict::kAnswer, "416 "},
      {"INVITE <sip:b@example.com> SIP/2.0", "1 INVITE", RawVerdict::kAnswer, "400 "},
      {"INVITE  sip:b@example.com SIP/2.0", "1 INVITE", RawVerdict::kAnswer, "400 "},
      {"ACK sip:b@example.com SIP/7.0", "1 ACK", RawVerdict::kDrop, ""},
      {"OPTIONS sip:b@example.com SIP/2.0", "1 OPTIONS", RawVerdict::kPass, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startLine);
    std::string datagram = Crlf(c.startLine + "\n" + headers + "CSeq: " + c.cseq + "\n\n");
    RawVerdict verdict = ScreenDatagram(&datagram);
    ASSERT_EQ(verdict.kind, c.kind);
    if (c.kind != RawVerdict::kAnswer) continue;
    EXPECT_EQ(verdict.response.rfind("SIP/2.0 " + c.status, 0), 0u) << verdict.response;
    for (const char* line : {"\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKa\r\n"
                             "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKb\r\n",
                             "\r\nFrom: <sip:a@example.com>;tag=1\r\n",
                             "\r\nTo: <sip:b@example.com>;tag=", "\r\nCall-ID: c1\r\n",
                             "\r\nContent-Length: 0\r\n\r\n"}) {
      EXPECT_NE(verdict.response.find(line), std::string::npos) << line << verdict.response;
    }
  }
  // Keep-alives, STUN and responses are libre's.
  for (std::string datagram : {std::string("\r\n\r\n"), std::string("\x00\x01\x00\x00", 4),
                               std::string("SIP/2.0 4294967301 big\r\n\r\n")}) {
    EXPECT_EQ(ScreenDatagram(&datagram).kind, RawVerdict::kPass);
  }
}

}  // namespace
}  // namespace sipline
