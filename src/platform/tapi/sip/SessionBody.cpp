#include "platform/tapi/sip/SessionBody.h"

#include <optional>
#include <utility>
#include <vector>

namespace sipline {

namespace {

// Far beyond what a carrier sends, and what keeps a stranger's body cheap to read.
constexpr int kMaxNesting = 4;            // multiparts inside the body's own
constexpr int kMaxParts = 32;             // body parts in the whole body
constexpr std::size_t kMaxBoundary = 70;  // RFC 2046 5.1.1

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// A MIME token character (RFC 2045 5.1): printable, no space, no tspecial.
bool IsTokenChar(char c) {
  return c > ' ' && c < 127 &&
         std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// A Content-Type or Content-Disposition value: its type (and subtype, for a media type)
// and its parameters, names and types in lower case, values unquoted.
struct HeaderValue {
  std::string type;
  std::string subtype;
  std::vector<std::pair<std::string, std::string>> params;

  std::optional<std::string> Param(std::string_view name) const {
    for (const auto& [key, value] : params) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

class ValueReader {
 public:
  explicit ValueReader(std::string_view text) : text_(text) {}

  bool Done() {
    SkipSpace();
    return at_ == text_.size();
  }
  bool Take(char c) {
    SkipSpace();
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  std::string Token(bool lower) {
    SkipSpace();
    std::string token;
    for (; at_ < text_.size() && IsTokenChar(text_[at_]); ++at_) {
      token += lower ? Lower(text_[at_]) : text_[at_];
    }
    return token;
  }
  // A token or a quoted string; nullopt for neither, or a quote without its end.
  std::optional<std::string> Value() {
    if (!Take('"')) {
      std::string token = Token(false);
      if (token.empty()) return std::nullopt;
      return token;
    }
    std::string value;
    for (; at_ < text_.size(); ++at_) {
      char c = text_[at_];
      if (c == '"') {
        ++at_;
        return value;
      }
      if (c == '\\' && ++at_ == text_.size()) break;
      value += text_[at_];
    }
    return std::nullopt;
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<HeaderValue> ParseValue(std::string_view text, bool mediaType) {
  ValueReader reader(text);
  HeaderValue value;
  value.type = reader.Token(true);
  if (value.type.empty()) return std::nullopt;
  if (mediaType) {
    if (!reader.Take('/')) return std::nullopt;
    value.subtype = reader.Token(true);
    if (value.subtype.empty()) return std::nullopt;
  }
  while (!reader.Done()) {
    if (!reader.Take(';')) return std::nullopt;
    std::string name = reader.Token(true);
    if (name.empty()) return std::nullopt;
    std::string param;
    if (reader.Take('=')) {
      std::optional<std::string> given = reader.Value();
      if (!given) return std::nullopt;
      param = std::move(*given);
    }
    value.params.emplace_back(std::move(name), std::move(param));
  }
  return value;
}

// RFC 2046 5.1.1, with any printable character allowed: senders are loose about them.
bool IsBoundary(std::string_view boundary) {
  if (boundary.empty() || boundary.size() > kMaxBoundary || boundary.back() == ' ') return false;
  for (char c : boundary) {
    if (c < ' ' || c > '~') return false;
  }
  return true;
}

// The index after the line at `at`, its LF included.
std::size_t NextLine(std::string_view text, std::size_t at) {
  std::size_t lf = text.find('\n', at);
  return lf == std::string_view::npos ? text.size() : lf + 1;
}

enum class Delimiter { kNone, kNext, kClose };

// Whether the line at `at` is a delimiter of `dashBoundary` ("--" and the boundary); padding
// may follow it, anything else makes it a line of the part.
Delimiter DelimiterAt(std::string_view text, std::size_t at, std::string_view dashBoundary) {
  if (text.substr(at, dashBoundary.size()) != dashBoundary) return Delimiter::kNone;
  std::size_t after = at + dashBoundary.size();
  Delimiter kind = Delimiter::kNext;
  if (text.substr(after, 2) == "--") {
    kind = Delimiter::kClose;
    after += 2;
  }
  while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
  if (after == text.size() || text[after] == '\n' || text.substr(after, 2) == "\r\n") return kind;
  return Delimiter::kNone;
}

// A body part, or the body as a whole: what its headers say of it, and its content.
struct Entity {
  std::string_view contentType;
  std::string_view disposition;
  std::string_view transferEncoding;
  std::string_view content;
};

SessionBody Refusal(std::uint16_t status, std::string reason) {
  SessionBody refusal;
  refusal.kind = SessionBody::kRefused;
  refusal.status = status;
  refusal.reason = std::move(reason);
  if (status == 415) refusal.headers = std::string("Accept: ") + kAcceptedBodies + "\r\n";
  return refusal;
}

// The headers of a part up to the empty line, or to its end when it has no content; lines
// end in CRLF or LF alike. A part without headers is text/plain (RFC 2046 5.1).
std::optional<Entity> ReadPart(std::string_view part) {
  Entity entity;
  std::string_view* current = nullptr;
  std::size_t valueStart = 0;
  std::size_t at = 0;
  while (at < part.size()) {
    std::size_t next = NextLine(part, at);
    std::size_t end = next;
    if (end > at && part[end - 1] == '\n') --end;
    if (end > at && part[end - 1] == '\r') --end;
    std::string_view line = part.substr(at, end - at);
    if (line.empty()) {
      entity.content = part.substr(next);
      return entity;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (current == nullptr && valueStart == 0) return std::nullopt;
      if (current != nullptr) *current = part.substr(valueStart, end - valueStart);
      at = next;
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view name = Trim(line.substr(0, colon));
    if (name.empty()) return std::nullopt;
    for (char c : name) {
      if (!IsTokenChar(c)) return std::nullopt;
    }
    current = SameText(name, "Content-Type")                ? &entity.contentType
              : SameText(name, "Content-Disposition")       ? &entity.disposition
              : SameText(name, "Content-Transfer-Encoding") ? &entity.transferEncoding
                                                            : nullptr;
    if (current != nullptr && current->data() != nullptr) return std::nullopt;  // twice
    valueStart = at + colon + 1;
    if (current != nullptr) *current = part.substr(valueStart, end - valueStart);
    at = next;
  }
  entity.content = part.substr(part.size());
  return entity;
}

class Finder {
 public:
  SessionBody Evaluate(const Entity& entity, int depth) {
    std::optional<HeaderValue> type =
        ParseValue(entity.contentType.data() != nullptr ? entity.contentType : "text/plain", true);
    if (!type) return Refusal(400, depth == 0 ? "Bad Content-Type" : "Bad Body Part Content-Type");
    std::optional<HeaderValue> disposition = entity.disposition.data() != nullptr
                                                 ? ParseValue(entity.disposition, false)
                                                 : HeaderValue{};
    if (!disposition) return Refusal(400, "Bad Content-Disposition");
    std::optional<std::string> handling = disposition->Param("handling");
    bool optional = handling && SameText(*handling, "optional");

    SessionBody unread;
    if (type->type == "application" && type->subtype == "sdp" &&
        (disposition->type.empty() || disposition->type == "session")) {
      std::string_view encoding = Trim(entity.transferEncoding);
      if (encoding.empty() || SameText(encoding, "7bit") || SameText(encoding, "8bit") ||
          SameText(encoding, "binary")) {
        SessionBody found;
        found.kind = SessionBody::kDescription;
        found.description = entity.content;
        return found;
      }
      unread = Refusal(415, "Unsupported Transfer Encoding");
    } else if (type->type == "multipart") {
      unread = Multipart(*type, entity.content, depth);
      if (unread.kind != SessionBody::kRefused) return unread;
    } else {
      unread = Refusal(415, depth == 0 ? "Unsupported Media Type" : "Unsupported Body Part");
    }
    // RFC 5621: what the line cannot read is passed over only when the sender says it may
    // be; handling is required unless it says otherwise.
    return optional ? SessionBody{} : unread;
  }

 private:
  // RFC 2046 5.1.7: a multipart subtype the line does not know is read as multipart/mixed.
  SessionBody Multipart(const HeaderValue& type, std::string_view content, int depth) {
    if (depth >= kMaxNesting) return Refusal(415, "Multipart Nested Too Deep");
    std::optional<std::string> boundary = type.Param("boundary");
    if (!boundary) return Refusal(400, "Missing Boundary");
    if (!IsBoundary(*boundary)) return Refusal(400, "Bad Boundary");
    std::vector<std::string_view> parts;
    if (SessionBody fault = Split(content, "--" + *boundary, &parts);
        fault.kind == SessionBody::kRefused) {
      return fault;
    }
    // RFC 2046 5.1.4: the last alternative the line can read is the one meant.
    const bool alternative = type.subtype == "alternative";
    SessionBody chosen;
    bool readable = false;
    for (std::string_view text : parts) {
      std::optional<Entity> part = ReadPart(text);
      if (!part) {
        if (alternative) continue;
        return Refusal(400, "Bad Body Part Header");
      }
      SessionBody found = Evaluate(*part, depth + 1);
      if (alternative) {
        if (found.kind == SessionBody::kDescription) chosen = found;
        readable = readable || found.kind != SessionBody::kRefused;
        continue;
      }
      if (found.kind == SessionBody::kRefused) return found;
      if (found.kind == SessionBody::kDescription) {
        if (chosen.kind == SessionBody::kDescription) {
          return Refusal(400, "More Than One Session Description");
        }
        chosen = found;
      }
    }
    if (alternative && chosen.kind != SessionBody::kDescription && !readable) {
      return Refusal(415, "No Alternative Supported");
    }
    return chosen;
  }

  // The parts between the delimiters; the preamble before the first and the epilogue after
  // the closing one are not read. The line break before a delimiter belongs to it.
  SessionBody Split(std::string_view content, const std::string& dashBoundary,
                    std::vector<std::string_view>* parts) {
    std::size_t line = 0;
    Delimiter found = Delimiter::kNone;
    for (; line < content.size(); line = NextLine(content, line)) {
      found = DelimiterAt(content, line, dashBoundary);
      if (found != Delimiter::kNone) break;
    }
    if (found == Delimiter::kNone) return Refusal(400, "Boundary Not Found");
    if (found == Delimiter::kClose) return Refusal(400, "Multipart Body Without Parts");
    std::size_t start = NextLine(content, line);
    for (line = start; line < content.size(); line = NextLine(content, line)) {
      found = DelimiterAt(content, line, dashBoundary);
      if (found == Delimiter::kNone) continue;
      std::size_t end = line;
      if (end > start && content[end - 1] == '\n') --end;
      if (end > start && content[end - 1] == '\r') --end;
      if (--partsLeft_ < 0) return Refusal(415, "Too Many Body Parts");
      parts->push_back(content.substr(start, end - start));
      if (found == Delimiter::kClose) return {};
      start = NextLine(content, line);
    }
    return Refusal(400, "Unterminated Multipart Body");
  }

  int partsLeft_ = kMaxParts;
};

}  // namespace

SessionBody FindSessionDescription(std::string_view contentType, std::string_view disposition,
                                   std::string_view body) {
  if (body.empty()) return {};
  if (Trim(contentType).empty()) return Refusal(415, "Unsupported Media Type");
  Entity whole{contentType, disposition.empty() ? std::string_view() : disposition, {}, body};
  return Finder().Evaluate(whole, 0);
}

}  // namespace sipline
