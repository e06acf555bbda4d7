#pragma once
// Calls written out by hand, for tests that send a line the exact requests of a call.
#include <cctype>
#include <cstdint>
#include <string>

#include "SipSocket.h"

namespace sipline {

// An offer of PCMU and telephone-event 101 on 127.0.0.1:rtpPort.
inline std::string RawOffer(std::uint16_t rtpPort, int version = 1) {
  return "v=0\r\no=caller 1 " + std::to_string(version) +
         " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
         std::to_string(rtpPort) +
         " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";
}

inline std::string RawVia(const peers::SipSocket& from, const std::string& branch) {
  return "Via: SIP/2.0/UDP " + from.Address() + ";branch=z9hG4bK" + branch + "\n";
}

// The branch of RawInvite's Via: its CANCEL and the ACK of its failure carry it too.
inline std::string RawInviteBranch(const std::string& callId) {
  std::string branch = "inv";
  for (char c : callId) {
    if (std::isalnum(static_cast<unsigned char>(c))) branch += c;
  }
  return branch;
}

// The head of an INVITE to the line on 127.0.0.1:linePort from `from`, with the From value
// and any further header lines given; its body (of `contentType`, none for "") goes with
// SipSocket::Send.
inline std::string RawInvite(std::uint16_t linePort, const peers::SipSocket& from,
                             const std::string& callId, const std::string& fromValue,
                             const std::string& extraHeaders = "",
                             const std::string& contentType = "application/sdp") {
  return "INVITE sip:quorvane@127.0.0.1:" + std::to_string(linePort) + " SIP/2.0\n" +
         RawVia(from, RawInviteBranch(callId)) + "From: " + fromValue +
         "\nTo: <sip:quorvane@127.0.0.1>\nCall-ID: " + callId +
         "\nCSeq: 1 INVITE\nContact: <sip:caller@" + from.Address() + ">\nMax-Forwards: 70\n" +
         (contentType.empty() ? "" : "Content-Type: " + contentType + "\n") + extraHeaders;
}

// The ACK of a final response other than 2xx: the same transaction as its INVITE.
inline std::string RawAckFor(const std::string& response, const std::string& requestUri) {
  return "ACK " + requestUri + " SIP/2.0\nVia: " + peers::HeaderOf(response, "Via") +
         "\nFrom: " + peers::HeaderOf(response, "From") +
         "\nTo: " + peers::HeaderOf(response, "To") +
         "\nCall-ID: " + peers::HeaderOf(response, "Call-ID") + "\nCSeq: " +
         peers::HeaderOf(response, "CSeq").substr(0, peers::HeaderOf(response, "CSeq").find(' ')) +
         " ACK\nMax-Forwards: 70\n";
}

// A response to a request of one Via, with any further header lines given; its body goes
// with Send.
inline std::string RawResponseTo(const std::string& request, const std::string& status,
                                 const std::string& extraHeaders = "") {
  return "SIP/2.0 " + status + "\nVia: " + peers::HeaderOf(request, "Via") +
         "\nFrom: " + peers::HeaderOf(request, "From") + "\nTo: " + peers::HeaderOf(request, "To") +
         "\nCall-ID: " + peers::HeaderOf(request, "Call-ID") +
         "\nCSeq: " + peers::HeaderOf(request, "CSeq") + "\n" + extraHeaders;
}

}  // namespace sipline
