#include "platform/tapi/sip/RemoteTarget.h"

#include <cstdio>

namespace sipline {

namespace {

std::string Text(const pl& value) { return std::string(value.p ? value.p : "", value.l); }

std::string Trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// The whole first Contact line; libre lists each header line once, uncut, beside its pieces.
std::string ContactLine(const sip_msg* msg) {
  for (const le* entry = list_head(&msg->hdrl); entry != nullptr; entry = entry->next) {
    const auto* header = static_cast<const sip_hdr*>(entry->data);
    if (header->id == SIP_HDR_CONTACT) return Text(header->val);
  }
  return {};
}

bool Decode(const std::string& value, sip_addr* address) {
  pl text;
  pl_set_str(&text, value.c_str());
  return sip_addr_decode(address, &text) == 0;
}

// The first contact of a Contact header's value: up to a comma outside quotes and <...>.
std::string FirstContact(const std::string& value) {
  bool quoted = false;
  bool angled = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"' && !angled) {
      quoted = !quoted;
    } else if (c == '<' && !quoted) {
      angled = true;
    } else if (c == '>' && !quoted) {
      angled = false;
    } else if (c == ',' && !quoted && !angled) {
      return Trim(value.substr(0, i));
    }
  }
  return Trim(value);
}

}  // namespace

void RemoteTarget::Take(const sip_msg* request) {
  const sip_hdr* piece = sip_msg_hdr(request, SIP_HDR_CONTACT);
  if (piece == nullptr) return;  // the target stays as it was
  contact_.clear();
  std::string whole = FirstContact(ContactLine(request));
  sip_addr address{};
  if (!Decode(whole, &address)) {
    if (sip_addr_decode(&address, &piece->val) == 0) uri_ = Text(address.auri);
    return;
  }
  uri_ = Text(address.auri);
  if (whole == Trim(Text(piece->val))) return;
  contact_ = whole;
  from_ = Text(request->from.val);
  fromTag_ = Text(request->from.tag);
}

// sip_dialog_update takes the remote target from a request's Contact; a request of our own
// making, whose one Contact header is the whole one, gives it the caller's.
void RemoteTarget::Mend(sip_dialog* dialog) const {
  if (contact_.empty() || dialog == nullptr) return;
  hash* headers = nullptr;
  if (hash_alloc(&headers, 4) != 0) return;
  sip_hdr contact{};
  pl_set_str(&contact.name, "Contact");
  pl_set_str(&contact.val, contact_.c_str());
  contact.id = SIP_HDR_CONTACT;
  hash_append(headers, SIP_HDR_CONTACT, &contact.he, &contact);
  sip_msg request{};
  request.req = true;
  request.hdrht = headers;
  pl_set_str(&request.from.val, from_.c_str());
  pl_set_str(&request.from.tag, fromTag_.c_str());
  int err = sip_dialog_update(dialog, &request);
  hash_unlink(&contact.he);
  mem_deref(headers);
  if (err != 0) {
    std::fprintf(stderr, "sip: the caller's Contact %s takes no BYE\n", contact_.c_str());
  }
}

}  // namespace sipline
