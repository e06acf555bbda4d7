#include "Sipp.h"

#include "FreePort.h"

namespace peers {

Sipp::Sipp(const TempFolder& folder, const std::string& name, const std::string& scenario,
           std::uint16_t targetPort, const std::map<std::string, std::string>& keys,
           const std::string& localIp, const std::string& targetIp, const std::string& transport)
    : folder_(folder), name_(name), sipPort_(FreeUdpPort()), mediaPort_(FreeUdpPortRun(4)) {
  folder.Write(name + ".xml", scenario);
  std::vector<std::string> argv = {
      "sipp", targetIp + ":" + std::to_string(targetPort), "-sf", folder.File(name + ".xml"), "-m",
      "1", "-i", localIp, "-p", std::to_string(sipPort_), "-mi",
      // Loopback callers share 127.0.0.1 for their audio; one
      // in a namespace of a test's network sends from its own.
      localIp.starts_with("127.") ? "127.0.0.1" : localIp, "-mp", std::to_string(mediaPort_),
      "-nostdin", "-timeout", "50s", "-timeout_error", "-trace_err", "-error_file",
      folder.File(name + "-errors.log"), "-t", transport};
  std::map<std::string, std::string> all = {{"caller", "555"}, {"rtp_port", "9"}};
  for (const auto& [key, value] : keys) all[key] = value;
  for (const auto& [key, value] : all) {
    argv.push_back("-key");
    argv.push_back(key);
    argv.push_back(value);
  }
  process_ = std::make_unique<ChildProcess>(name, argv, folder.Path());
}

std::optional<int> Sipp::Wait(std::chrono::milliseconds timeout) { return process_->Wait(timeout); }

std::string Sipp::Diagnostics() const {
  return "sipp " + name_ + " said:\n" + process_->Output().substr(0, 4000) + "\n" +
         process_->Errors() + "\n" + ReadFile(folder_.File(name_ + "-errors.log"));
}

namespace sipp {

std::string Offer(const std::string& formats, const std::string& attributes) {
  return "v=0\n"
         "      o=- 1 1 IN IP4 127.0.0.1\n"
         "      s=-\n"
         "      c=IN IP4 127.0.0.1\n"
         "      t=0 0\n"
         "      m=audio [rtp_port] RTP/AVP " +
         formats + "\n" + attributes;
}

std::string OfferAll() {
  return Offer("0 8 101",
               "      a=rtpmap:0 PCMU/8000\n"
               "      a=rtpmap:8 PCMA/8000\n"
               "      a=rtpmap:101 telephone-event/8000\n"
               "      a=fmtp:101 0-15\n"
               "      a=ptime:20\n");
}

std::string Scenario(const std::string& steps) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
         "<scenario name=\"quorvane\">\n" +
         steps + "</scenario>\n";
}

std::string SendInvite(const std::string& body, const std::string& extraHeaders,
                       const std::string& contentType) {
  return "  <send retrans=\"500\"><![CDATA[\n"
         "      INVITE sip:poll@[remote_ip]:[remote_port] SIP/2.0\n"
         "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
         "      From: \"Caller\" "
         "<sip:[caller]@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
         "      To: <sip:poll@[remote_ip]:[remote_port]>\n"
         "      Call-ID: [call_id]\n"
         "      CSeq: 1 INVITE\n"
         "      Contact: <sip:[caller]@[local_ip]:[local_port];transport=[transport]>\n"
         "      Max-Forwards: 70\n" +
         extraHeaders + (body.empty() ? "" : "      Content-Type: " + contentType + "\n") +
         "      Content-Length: [len]\n" + (body.empty() ? "" : "\n      " + body) +
         "\n    ]]></send>\n";
}

std::string ExpectAnswer(int status) {
  std::string steps =
      "  <recv response=\"100\" optional=\"true\"/>\n"
      "  <recv response=\"180\" optional=\"true\"/>\n";
  if (status == 200) return steps + "  <recv response=\"200\" rrs=\"true\"/>\n";
  return steps + "  <recv response=\"" + std::to_string(status) + "\"/>\n";
}

namespace {

// The headers that place the caller's request in the call's dialog, From to CSeq.
std::string InDialog(int cseq, const std::string& method) {
  return "      From: \"Caller\" "
         "<sip:[caller]@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
         "      [last_To:]\n"
         "      Call-ID: [call_id]\n"
         "      [routes]\n"
         "      CSeq: " +
         std::to_string(cseq) + " " + method + "\n";
}

}  // namespace

std::string SendAck(const std::string& extraHeaders, int cseq) {
  return std::string(
             "  <send><![CDATA[\n"
             "      ACK [next_url] SIP/2.0\n"
             "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n") +
         InDialog(cseq, "ACK") + "      Max-Forwards: 70\n" + extraHeaders +
         "      Content-Length: 0\n"
         "    ]]></send>\n";
}

std::string SendAckForFailure() {
  return "  <send><![CDATA[\n"
         "      ACK sip:poll@[remote_ip]:[remote_port] SIP/2.0\n"
         "      [last_Via:]\n"
         "      From: \"Caller\" "
         "<sip:[caller]@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
         "      [last_To:]\n"
         "      Call-ID: [call_id]\n"
         "      CSeq: 1 ACK\n"
         "      Max-Forwards: 70\n"
         "      Content-Length: 0\n"
         "    ]]></send>\n";
}

std::string SendBye(int cseq) {
  return std::string(
             "  <send retrans=\"500\"><![CDATA[\n"
             "      BYE [next_url] SIP/2.0\n"
             "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n") +
         InDialog(cseq, "BYE") +
         "      Max-Forwards: 70\n"
         "      Content-Length: 0\n"
         "    ]]></send>\n";
}

std::string SendReinvite(const std::string& sdp, int cseq) {
  return std::string(
             "  <send retrans=\"500\"><![CDATA[\n"
             "      INVITE [next_url] SIP/2.0\n"
             "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n") +
         InDialog(cseq, "INVITE") +
         "      Contact: <sip:[caller]@[local_ip]:[local_port];transport=[transport]>\n"
         "      Max-Forwards: 70\n"
         "      Content-Type: application/sdp\n"
         "      Content-Length: [len]\n"
         "\n"
         "      " +
         sdp + "\n    ]]></send>\n";
}

std::string SendAckForFailedReinvite(int cseq) {
  return std::string(
             "  <send><![CDATA[\n"
             "      ACK [next_url] SIP/2.0\n"
             "      [last_Via:]\n") +
         InDialog(cseq, "ACK") +
         "      Max-Forwards: 70\n"
         "      Content-Length: 0\n"
         "    ]]></send>\n";
}

std::string ExpectOk(const std::string& forMethod) {
  if (forMethod.empty()) return "  <recv response=\"200\"/>\n";
  return "  <recv response=\"200\" response_txn=\"" + forMethod + "\"/>\n";
}

std::string ExpectBye() {
  return "  <recv request=\"BYE\"/>\n"
         "  <send><![CDATA[\n"
         "      SIP/2.0 200 OK\n"
         "      [last_Via:]\n"
         "      [last_From:]\n"
         "      [last_To:]\n"
         "      [last_Call-ID:]\n"
         "      [last_CSeq:]\n"
         "      Content-Length: 0\n"
         "    ]]></send>\n";
}

std::string SendCancel() {
  return "  <send><![CDATA[\n"
         "      CANCEL sip:poll@[remote_ip]:[remote_port] SIP/2.0\n"
         "      [last_Via:]\n"
         "      From: \"Caller\" "
         "<sip:[caller]@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
         "      To: <sip:poll@[remote_ip]:[remote_port]>\n"
         "      Call-ID: [call_id]\n"
         "      CSeq: 1 CANCEL\n"
         "      Max-Forwards: 70\n"
         "      Content-Length: 0\n"
         "    ]]></send>\n";
}

std::string SendInfo(const std::string& contentType, const std::string& body, int cseq) {
  return std::string(
             "  <send retrans=\"500\"><![CDATA[\n"
             "      INFO [next_url] SIP/2.0\n"
             "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n") +
         "      From: \"Caller\" "
         "<sip:[caller]@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
         "      [last_To:]\n"
         "      Call-ID: [call_id]\n"
         "      [routes]\n"
         "      CSeq: " +
         std::to_string(cseq) +
         " INFO\n"
         "      Max-Forwards: 70\n"
         "      Content-Type: " +
         contentType +
         "\n"
         "      Content-Length: [len]\n"
         "\n"
         "      " +
         body + "\n    ]]></send>\n";
}

std::string PlayPcap(const std::string& path) {
  return "  <nop><action><exec play_pcap_audio=\"" + path + "\"/></action></nop>\n";
}

std::string Pause(int milliseconds) {
  return "  <pause milliseconds=\"" + std::to_string(milliseconds) + "\"/>\n";
}

}  // namespace sipp

}  // namespace peers
