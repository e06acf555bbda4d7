// What the line reads of a DTLS-SRTP offer: the SHA-256 fingerprints its certificate must
// match (media level before session level), its role from the offer's setup, and what asks
// for a new association.
#include <gtest/gtest.h>

#include <string>

#include "platform/tapi/sip/DtlsSrtp.h"

namespace sipline {
namespace {

const std::string kHex =
    "4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB:3C:0F:A2:0A:7C:4B:8E:9F:25:"
    "0B:4C:3E";

std::optional<DtlsOffer> Read(const std::string& sessionLines, const std::string& mediaLines) {
  sa local{};
  sa_set_str(&local, "127.0.0.1", 0);
  sdp_session* session = nullptr;
  sdp_media* media = nullptr;
  EXPECT_EQ(sdp_session_alloc(&session, &local), 0);
  EXPECT_EQ(sdp_media_add(&media, session, "audio", 10000, kDtlsProfile), 0);
  EXPECT_EQ(sdp_format_add(nullptr, media, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr,
                           false, nullptr),
            0);
  std::string text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" +
                     sessionLines + "m=audio 4000 UDP/TLS/RTP/SAVP 0\r\n" + mediaLines;
  mbuf* offer = mbuf_alloc(text.size());
  mbuf_write_str(offer, text.c_str());
  mbuf_set_pos(offer, 0);
  EXPECT_EQ(sdp_decode(session, offer, true), 0);
  std::optional<DtlsOffer> read = ReadDtlsOffer(media, session);
  mem_deref(offer);
  mem_deref(media);
  mem_deref(session);
  return read;
}

TEST(DtlsOffer, TakesSha256FingerprintsAndTheRoleTheOfferLeavesUs) {
  struct Case {
    std::string session;
    std::string media;
    bool taken;
    bool weConnect;
  };
  const std::string fingerprint = "a=fingerprint:sha-256 " + kHex + "\r\n";
  const Case cases[] = {
      {"", fingerprint + "a=setup:actpass\r\n", true, true},
      {"", fingerprint + "a=setup:passive\r\n", true, true},
      {"", fingerprint + "a=setup:active\r\n", true, false},
      {"", fingerprint, true, false},  // RFC 4145: without it, the offerer is active
      {fingerprint + "a=setup:actpass\r\n", "", true, true},
      {"", "a=fingerprint:SHA-256 " + kHex + "\r\na=setup:ACTPASS\r\n", true, true},
      {"", fingerprint + "a=setup:holdconn\r\n", false, false},
      // SHA-1 only, a digest cut short, one without its colons: no certificate to match.
      {"", "a=fingerprint:sha-1 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB\r\n",
       false, false},
      {"", "a=fingerprint:sha-256 " + kHex.substr(0, 60) + "\r\n", false, false},
      {"", "a=fingerprint:sha-256 " + std::string(95, 'A') + "\r\n", false, false},
      {"", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session + c.media);
    std::optional<DtlsOffer> offer = Read(c.session, c.media);
    ASSERT_EQ(offer.has_value(), c.taken);
    if (!offer) continue;
    EXPECT_EQ(offer->weConnect, c.weConnect);
    ASSERT_EQ(offer->fingerprints.size(), 1u);
    EXPECT_EQ(offer->fingerprints[0][0], 0x4A);
    EXPECT_EQ(offer->fingerprints[0][31], 0x3E);
  }
}

TEST(DtlsOffer, NamesWhatAsksForANewAssociation) {
  const std::string fingerprint = "a=fingerprint:sha-256 " + kHex + "\r\na=setup:actpass\r\n";
  std::optional<DtlsOffer> plain = Read("", fingerprint);
  std::optional<DtlsOffer> renewed = Read("", fingerprint + "a=connection:new\r\n");
  std::optional<DtlsOffer> identified = Read("", fingerprint + "a=tls-id:abc123\r\n");
  ASSERT_TRUE(plain && renewed && identified);
  EXPECT_FALSE(plain->newConnection);
  EXPECT_TRUE(renewed->newConnection);
  EXPECT_EQ(identified->tlsId, "abc123");
}

}  // namespace
}  // namespace sipline
