#include "platform/tapi/sip/RequestScreen.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

namespace sipline {

namespace {

// A body longer than this many digits can say would never fit a datagram anyway.
constexpr std::size_t kMaxLengthDigits = 9;

struct HeaderRule {
  sip_hdrid id;
  const char* name;
  bool required;
};

// The headers a request has exactly once (Content-Length at most once: UDP may leave it out).
constexpr HeaderRule kSingleHeaders[] = {
    {SIP_HDR_FROM, "From", true},
    {SIP_HDR_TO, "To", true},
    {SIP_HDR_CALL_ID, "Call-ID", true},
    {SIP_HDR_CSEQ, "CSeq", true},
    {SIP_HDR_CONTENT_LENGTH, "Content-Length", false},
};

Screening Refuse(std::uint16_t status, std::string reason) {
  return {Screening::kRefused, status, std::move(reason), ""};
}

// A plain decimal count, nothing else: no sign, no spaces, no number too large to be a body.
std::optional<std::size_t> DeclaredLength(const pl& value) {
  if (value.p == nullptr || value.l == 0 || value.l > kMaxLengthDigits) return std::nullopt;
  std::size_t length = 0;
  for (std::size_t i = 0; i < value.l; ++i) {
    if (value.p[i] < '0' || value.p[i] > '9') return std::nullopt;
    length = length * 10 + static_cast<std::size_t>(value.p[i] - '0');
  }
  return length;
}

// A plain decimal of at most `digits` digits besides leading zeros, and at most `max`.
bool IsNumber(std::string text, std::size_t digits, std::uint64_t max) {
  if (text.empty()) return false;
  text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
  if (text.size() > digits) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value <= max;
}

std::string Text(const pl& value) { return std::string(value.p ? value.p : "", value.l); }

std::string HeaderText(const sip_msg* msg, sip_hdrid id) {
  const sip_hdr* header = sip_msg_hdr(msg, id);
  return header ? Text(header->val) : std::string();
}

// What is wrong with a From or To value, or with a Contact's (`list`: addresses separated by
// commas), "" when nothing: RFC 3261 25.1 has no unterminated quote, no space inside <...>,
// a display name outside quotes of tokens alone, and a URI with headers only inside <...>.
std::string AddressFault(const std::string& value, bool list) {
  bool quoted = false;
  bool angled = false;
  bool named = false;  // the current address has a quoted display name
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"' && !angled) {
      quoted = true;
      named = true;
    } else if (c == '<' && !angled) {
      angled = true;
      for (char n : named ? std::string() : value.substr(start, i - start)) {
        bool token = std::isalnum(static_cast<unsigned char>(n)) ||
                     std::string("-.!%*_+`'~ \t").find(n) != std::string::npos;
        if (!token) return "Bad Display Name";
      }
    } else if (c == '>' && angled) {
      angled = false;
    } else if (angled && (c == ' ' || c == '\t')) {
      return "Space In Address";
    } else if (c == ',' && !angled && list) {
      start = i + 1;
      named = false;
    } else if (c == '?' && !angled && value.find('<', start) == std::string::npos) {
      return "URI Headers Outside <>";
    }
  }
  if (quoted) return "Unterminated Quoted String";
  if (angled) return "Unterminated Address";
  return {};
}

// A value with nothing between two of its separators (";;", ";,", ",,", a ";" or "," at its
// end) outside quotes and <...>: what RFC 4475's badinv01 sends.
bool HasEmptyPart(const std::string& value) {
  bool quoted = false;
  bool angled = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted) {
      if (c == '\\') ++i;
      if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      angled = true;
    } else if (c == '>') {
      angled = false;
    } else if (!angled && (c == ';' || c == ',')) {
      std::size_t next = value.find_first_not_of(" \t", i + 1);
      if (next == std::string::npos || value[next] == ';' || value[next] == ',') return true;
    }
  }
  return false;
}

// Each header line of `id` as it stands: libre cuts a Contact at every comma, also at one
// inside the <...> of a URI.
template <typename Check>
bool AnyLine(const sip_msg* msg, sip_hdrid id, Check check) {
  for (const le* entry = list_head(&msg->hdrl); entry != nullptr; entry = entry->next) {
    const auto* header = static_cast<const sip_hdr*>(entry->data);
    if (header->id == id && check(Text(header->val))) return true;
  }
  return false;
}

}  // namespace

Screening ScreenRequest(const sip_msg* msg) {
  if (sip_msg_hdr(msg, SIP_HDR_VIA) == nullptr) {
    return {Screening::kUnanswerable, 0, "Missing Via", ""};
  }
  const bool hasLength = msg->clen.p != nullptr;
  const std::size_t bodyStart = msg->mb->pos;  // the headers' length
  if (msg->mb->end >= kRequestLimit) {
    if (bodyStart < kRequestLimit) return Refuse(413, "Request Entity Too Large");
    return Refuse(513, "Message Too Large");
  }
  for (const HeaderRule& rule : kSingleHeaders) {
    std::uint32_t count = sip_msg_hdr_count(msg, rule.id);
    if (count == 0 && rule.required) return Refuse(400, std::string("Missing ") + rule.name);
    if (count > 1) return Refuse(400, std::string("More Than One ") + rule.name);
  }
  // Transactions and dialogs go by the CSeq's method: one that is not the request's own
  // would make an INVITE of what claims to be a BYE.
  if (pl_cmp(&msg->cseq.met, &msg->met) != 0) return Refuse(400, "CSeq Method Mismatch");
  if (hasLength) {
    std::optional<std::size_t> declared = DeclaredLength(msg->clen);
    if (!declared) return Refuse(400, "Bad Content-Length");
    if (*declared > mbuf_get_left(msg->mb)) return Refuse(400, "Content-Length Beyond The Body");
  }
  // libre reads numbers without a bound: 2^32 + 1 would be a CSeq of 1.
  std::string cseq = HeaderText(msg, SIP_HDR_CSEQ);
  if (!IsNumber(cseq.substr(0, cseq.find_first_of(" \t\r\n")), 10, 0x7FFFFFFF)) {
    return Refuse(400, "Bad CSeq");
  }
  if (msg->maxfwd.p != nullptr && !IsNumber(Text(msg->maxfwd), 3, 255)) {
    return Refuse(400, "Bad Max-Forwards");
  }
  if (msg->expires.p != nullptr && !IsNumber(Text(msg->expires), 10, 0xFFFFFFFF)) {
    return Refuse(400, "Bad Expires");
  }
  // RFC 3261 19.1.5: headers have no place in a Request-URI.
  if (msg->uri.headers.l > 0) return Refuse(400, "Headers In Request-URI");
  for (sip_hdrid id : {SIP_HDR_FROM, SIP_HDR_TO, SIP_HDR_CONTACT}) {
    std::string fault;
    if (AnyLine(msg, id, [&fault, id](const std::string& value) {
          fault = AddressFault(value, id == SIP_HDR_CONTACT);
          return !fault.empty();
        })) {
      return Refuse(400, fault);
    }
  }
  for (sip_hdrid id : {SIP_HDR_VIA, SIP_HDR_FROM, SIP_HDR_TO, SIP_HDR_CONTACT}) {
    if (AnyLine(msg, id, &HasEmptyPart)) return Refuse(400, "Extraneous Separators");
  }
  return {};
}

bool RefuseMalformed(struct sip* stack, const sip_msg* msg) {
  Screening screening = ScreenRequest(msg);
  if (screening.verdict == Screening::kWellFormed) return false;
  std::string what = MethodOf(msg) + " from " + SourceOf(msg);
  if (screening.verdict == Screening::kUnanswerable || pl_strcmp(&msg->met, "ACK") == 0) {
    std::fprintf(stderr, "sip: dropped a malformed %s (%s): it cannot be answered\n", what.c_str(),
                 screening.reason.c_str());
    return true;
  }
  SendRefusal(stack, msg, screening, "a malformed " + what);
  return true;
}

void SendRefusal(struct sip* stack, const sip_msg* msg, const Screening& screening,
                 const std::string& what) {
  if (sip_treplyf(nullptr, nullptr, stack, msg, false, screening.status, screening.reason.c_str(),
                  "%sContent-Length: 0\r\n\r\n", screening.headers.c_str()) != 0) {
    (void)sip_replyf(stack, msg, screening.status, screening.reason.c_str(),
                     "%sContent-Length: 0\r\n\r\n", screening.headers.c_str());
  }
  std::fprintf(stderr, "sip: refused %s: %u %s\n", what.c_str(), screening.status,
               screening.reason.c_str());
}

void ReadWholeDatagrams(const sip_msg* msg) {
  constexpr std::size_t kLargestDatagram = 65535;
  if (msg->tp == SIP_TRANSP_UDP && msg->sock != nullptr) {
    udp_rxsz_set(static_cast<udp_sock*>(msg->sock), kLargestDatagram);
  }
}

// A stranger's bytes are not written to a terminal.
std::string MethodOf(const sip_msg* msg) {
  std::string method(msg->met.p ? msg->met.p : "", std::min<std::size_t>(msg->met.l, 16));
  for (char& c : method) {
    if (c < '!' || c > '~') c = '?';
  }
  return method;
}

std::string SourceOf(const sip_msg* msg) {
  char where[64] = "";
  (void)re_snprintf(where, sizeof where, "%J", &msg->src);
  return where;
}

}  // namespace sipline
