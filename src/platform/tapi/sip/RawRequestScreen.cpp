#include "platform/tapi/sip/RawRequestScreen.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "platform/tapi/sip/Re.h"

namespace sipline {

namespace {

struct Header {
  std::string name;           // lower case, compact forms expanded
  std::string value;          // unfolded
  std::size_t firstValueEnd;  // offset in the datagram where its first comma-separated value ends
  std::size_t valueEnd;       // ... and where the whole value ends
};

struct Request {
  std::string startLine;
  std::vector<Header> headers;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::string FullName(const std::string& name) {
  static const char* const kCompact[][2] = {
      {"v", "via"}, {"f", "from"}, {"t", "to"}, {"i", "call-id"}, {"l", "content-length"}};
  std::string lower = Lower(name);
  for (const auto& [compact, full] : kCompact) {
    if (lower == compact) return full;
  }
  return lower;
}

// The start line and the headers up to the blank line, folded lines joined.
Request Split(const std::string& datagram) {
  Request request;
  std::size_t at = 0;
  bool first = true;
  while (at < datagram.size()) {
    std::size_t end = datagram.find('\n', at);
    if (end == std::string::npos) end = datagram.size();
    std::size_t textEnd = end > at && datagram[end - 1] == '\r' ? end - 1 : end;
    std::string line = datagram.substr(at, textEnd - at);
    at = end + 1;
    if (first) {
      request.startLine = line;
      first = false;
      continue;
    }
    if (line.empty()) break;
    if ((line[0] == ' ' || line[0] == '\t') && !request.headers.empty()) {
      Header& header = request.headers.back();
      bool commaBefore = header.value.find(',') != std::string::npos;
      header.value += " " + Trim(line);
      header.valueEnd = textEnd;
      if (!commaBefore) {
        std::size_t comma = line.find(',');
        header.firstValueEnd = comma == std::string::npos ? textEnd : textEnd - line.size() + comma;
      }
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    Header header{FullName(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)), textEnd,
                  textEnd};
    std::size_t comma = line.find(',', colon);
    if (comma != std::string::npos) header.firstValueEnd = textEnd - line.size() + comma;
    request.headers.push_back(std::move(header));
  }
  return request;
}

const Header* Find(const Request& request, const char* name) {
  for (const Header& header : request.headers) {
    if (header.name == name) return &header;
  }
  return nullptr;
}

std::string Parameter(const std::string& value, const char* name) {
  std::string lower = Lower(value);
  std::string key = std::string(";") + name + "=";
  std::size_t at = lower.find(key);
  if (at == std::string::npos) return {};
  std::size_t start = at + key.size();
  return Trim(value.substr(start, value.find_first_of(";,> ", start) - start));
}

std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> tokens;
  std::size_t at = 0;
  for (;;) {
    std::size_t space = line.find(' ', at);
    tokens.push_back(line.substr(at, space == std::string::npos ? space : space - at));
    if (space == std::string::npos) return tokens;
    at = space + 1;
  }
}

bool IsMethod(const std::string& token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string("-.!%*_+`'~").find(c) != std::string::npos;
  });
}

// "sip" of "sip:user@host"; "" when the URI has no scheme.
std::string SchemeOf(const std::string& uri) {
  std::size_t colon = uri.find(':');
  if (colon == std::string::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(uri[0]))) {
    return {};
  }
  std::string scheme = uri.substr(0, colon);
  bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  return valid ? Lower(scheme) : std::string();
}

bool Decodes(const std::string& datagram) {
  mbuf* buffer = mbuf_alloc(datagram.size());
  if (buffer == nullptr) return true;  // no memory to judge by: libre will see
  (void)mbuf_write_mem(buffer, reinterpret_cast<const std::uint8_t*>(datagram.data()),
                       datagram.size());
  buffer->pos = 0;
  sip_msg* msg = nullptr;
  int err = sip_msg_decode(&msg, buffer);
  mem_deref(msg);
  mem_deref(buffer);
  return err == 0;
}

// RFC 3261 17.2.3: without a branch, a transaction is its Request-URI, From tag, Call-ID,
// CSeq number and top Via; its ACK and CANCEL share all of them.
void GiveBranch(std::string* datagram, const Request& request, const Header& via) {
  const Header* from = Find(request, "from");
  const Header* callId = Find(request, "call-id");
  const Header* cseq = Find(request, "cseq");
  std::vector<std::string> tokens = Tokens(request.startLine);
  std::string key = (tokens.size() > 1 ? tokens[1] : "") + "|" +
                    (from ? Parameter(from->value, "tag") : "") + "|" +
                    (callId ? callId->value : "") + "|" +
                    (cseq ? cseq->value.substr(0, cseq->value.find(' ')) : "") + "|" +
                    via.value.substr(0, via.value.find(','));
  char branch[40];
  std::snprintf(branch, sizeof branch, ";branch=z9hG4bK.2543.%016zx",
                std::hash<std::string>{}(key));
  datagram->insert(via.firstValueEnd, branch);
}

// RFC 2543 let a From go without a tag; libre's dialogs need one. Made of the Call-ID, it is
// the same for every request of the call.
void GiveFromTag(std::string* datagram, const Request& request) {
  const Header* from = Find(request, "from");
  const Header* callId = Find(request, "call-id");
  if (from == nullptr || !Parameter(from->value, "tag").empty()) return;
  char tag[40];
  std::snprintf(tag, sizeof tag, ";tag=2543.%016zx",
                std::hash<std::string>{}(callId ? callId->value : ""));
  datagram->insert(from->valueEnd, tag);
}

// RFC 2543 let an INVITE leave out Contact, the caller being reached at its From; libre's
// dialogs need one.
void GiveContact(std::string* datagram, const Request& request) {
  const Header* from = Find(request, "from");
  if (from == nullptr || Find(request, "contact") != nullptr || Find(request, "m") != nullptr) {
    return;
  }
  std::size_t open = from->value.find('<');
  std::string uri = open == std::string::npos
                        ? from->value.substr(0, from->value.find(';'))
                        : from->value.substr(open + 1, from->value.find('>', open) - open - 1);
  std::size_t end = datagram->find("\r\n\r\n");
  if (end != std::string::npos) datagram->insert(end, "\r\nContact: <" + Trim(uri) + ">");
}

RawVerdict Answer(const Request& request, std::uint16_t status, const char* reason) {
  std::string response = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
  for (const Header& header : request.headers) {
    if (header.name == "via") response += "Via: " + header.value + "\r\n";
  }
  if (const Header* from = Find(request, "from")) response += "From: " + from->value + "\r\n";
  if (const Header* to = Find(request, "to")) {
    response += "To: " + to->value;
    if (Parameter(to->value, "tag").empty()) {
      char tag[24];
      std::snprintf(tag, sizeof tag, ";tag=%016llx", static_cast<unsigned long long>(rand_u64()));
      response += tag;
    }
    response += "\r\n";
  }
  if (const Header* callId = Find(request, "call-id")) {
    response += "Call-ID: " + callId->value + "\r\n";
  }
  if (const Header* cseq = Find(request, "cseq")) response += "CSeq: " + cseq->value + "\r\n";
  response += "Content-Length: 0\r\n\r\n";
  return {RawVerdict::kAnswer, response, std::to_string(status) + " " + reason, ""};
}

}  // namespace

std::string ResponseTo(const std::string& datagram, std::uint16_t status, const char* reason) {
  return Answer(Split(datagram), status, reason).response;
}

RawVerdict ScreenDatagram(std::string* datagram) {
  // Responses, keep-alives (CRLF, STUN) and binary noise are libre's, which drops what is none.
  if (datagram->compare(0, 4, "SIP/") == 0 || !IsMethod(datagram->substr(0, 1))) return {};
  Request request = Split(*datagram);
  std::vector<std::string> tokens = Tokens(request.startLine);
  const bool wellSpaced = tokens.size() == 3 && IsMethod(tokens[0]) && !tokens[1].empty();
  const bool ack = !tokens.empty() && tokens[0] == "ACK";
  const Header* via = Find(request, "via");

  if (via != nullptr && Parameter(via->value.substr(0, via->value.find(',')), "branch").empty()) {
    GiveBranch(datagram, request, *via);
    GiveFromTag(datagram, Split(*datagram));
    if (!tokens.empty() && tokens[0] == "INVITE") GiveContact(datagram, Split(*datagram));
    request = Split(*datagram);
    via = Find(request, "via");
  }
  // libre reads some broken start lines its own way: "INVITE <sip:a@b> SIP/2.0" as a URI.
  const std::string scheme = wellSpaced ? SchemeOf(tokens[1]) : "";
  std::optional<RawVerdict> refusal;
  if (!wellSpaced || scheme.empty()) {
    refusal = Answer(request, 400, "Bad Request Line");
  } else if (tokens[2] != "SIP/2.0") {
    refusal =
        Answer(request, tokens[2].compare(0, 4, "SIP/") == 0 ? 505 : 400,
               tokens[2].compare(0, 4, "SIP/") == 0 ? "Version Not Supported" : "Bad Request Line");
  } else if (scheme != "sip" && scheme != "sips" && scheme != "tel") {
    refusal = Answer(request, 416, "Unsupported URI Scheme");
  } else if (Decodes(*datagram)) {
    return {};
  } else {
    refusal = Answer(request, 400, "Unreadable Header");
  }
  std::string method = tokens[0].substr(0, 16);
  for (char& c : method) {
    if (c < '!' || c > '~') c = '?';  // a stranger's bytes are not written to a terminal
  }
  refusal->method = method;
  if (via == nullptr || ack) refusal->kind = RawVerdict::kDrop;
  return *refusal;
}

}  // namespace sipline
