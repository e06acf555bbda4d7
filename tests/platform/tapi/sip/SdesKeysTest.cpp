// The SRTP of a call keyed by SDES: which crypto attributes of an offer it takes, and what it
// hears of the packets encrypted with the caller's key: a packet once, a forged or replayed
// one never.
#include "platform/tapi/sip/SdesKeys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace sipline {
namespace {

// 30 bytes of key and salt, as base64.
const std::string kKey = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";

class Offer {
 public:
  explicit Offer(const std::string& cryptoLines) {
    sa local{};
    sa_set_str(&local, "127.0.0.1", 0);
    EXPECT_EQ(sdp_session_alloc(&session_, &local), 0);
    EXPECT_EQ(sdp_media_add(&media_, session_, "audio", 10000, sdp_proto_rtpsavp), 0);
    EXPECT_EQ(sdp_format_add(nullptr, media_, false, "0", "PCMU", 8000, 1, nullptr, nullptr,
                             nullptr, false, nullptr),
              0);
    std::string text =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 4000 RTP/SAVP 0\r\n" +
        cryptoLines;
    mbuf* offer = mbuf_alloc(text.size());
    mbuf_write_str(offer, text.c_str());
    mbuf_set_pos(offer, 0);
    EXPECT_EQ(sdp_decode(session_, offer, true), 0);
    mem_deref(offer);
  }
  ~Offer() {
    mem_deref(media_);
    mem_deref(session_);
  }
  sdp_media* Media() const { return media_; }
  // Our answer's crypto attribute, as the answer says it.
  std::string Answer(const SdesKeys& srtp) const {
    EXPECT_EQ(srtp.PutLocal(media_, false), 0);
    mbuf* answer = nullptr;
    EXPECT_EQ(sdp_encode(&answer, session_, false), 0);
    std::string text(reinterpret_cast<const char*>(answer->buf), answer->end);
    mem_deref(answer);
    std::size_t at = text.find("a=crypto:");
    if (at == std::string::npos) return "";
    return text.substr(at + 9, text.find("\r\n", at) - at - 9);
  }

 private:
  sdp_session* session_ = nullptr;
  sdp_media* media_ = nullptr;
};

TEST(SdesKeys, TakesTheFirstCryptoAttributeItCanHonour) {
  struct Case {
    std::string lines;
    const char* answer;  // the tag and suite of the answer; nullptr: none taken
  };
  const Case cases[] = {
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + "\r\n", "1 AES_CM_128_HMAC_SHA1_80"},
      {"a=crypto:7 AES_CM_128_HMAC_SHA1_32 inline:" + kKey + "|2^20\r\n",
       "7 AES_CM_128_HMAC_SHA1_32"},
      // Suites libre has but this line does not offer, an MKI, a second key, a session
      // parameter, a key of the wrong length: each unusable, the next line taken.
      {"a=crypto:1 AES_256_CM_HMAC_SHA1_80 inline:" + kKey +
           "\r\na=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + "\r\n",
       "2 AES_CM_128_HMAC_SHA1_80"},
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + "|2^20|1:4\r\n", nullptr},
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + ";inline:" + kKey + "\r\n", nullptr},
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + " UNENCRYPTED_SRTP\r\n", nullptr},
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey.substr(0, 20) + "\r\n", nullptr},
      {"a=crypto:x AES_CM_128_HMAC_SHA1_80 inline:" + kKey + "\r\n", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Offer offer(c.lines);
    SdesKeys srtp;
    ASSERT_EQ(srtp.TakeRemote(offer.Media()), c.answer != nullptr);
    if (c.answer == nullptr) continue;
    std::string answer = offer.Answer(srtp);
    EXPECT_EQ(answer.rfind(std::string(c.answer) + " inline:", 0), 0u) << answer;
    EXPECT_EQ(answer.find(kKey), std::string::npos) << "our key is our own";
  }
}

class SdesKeysPackets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(libre_init(), 0);
    sa local{};
    sa_set_str(&local, "127.0.0.1", 0);
    ASSERT_EQ(udp_listen(&socket_, &local, nullptr, nullptr), 0);
    std::uint8_t key[30];
    std::size_t length = sizeof key;
    ASSERT_EQ(base64_decode(kKey.data(), kKey.size(), key, &length), 0);
    ASSERT_EQ(srtp_alloc(&caller_, SRTP_AES_CM_128_HMAC_SHA1_80, key, sizeof key, 0), 0);
  }
  void TearDown() override {
    mem_deref(caller_);
    mem_deref(socket_);
    libre_close();
  }
  // An RTP packet of the caller's: telephone event `key`, sequence `sequence`.
  mbuf* Packet(std::uint16_t sequence, std::uint8_t key) {
    mbuf* packet = mbuf_alloc(64);
    rtp_header header{};
    header.ver = RTP_VERSION;
    header.pt = 101;
    header.seq = sequence;
    header.ts = 1000;
    header.ssrc = 0x1234;
    EXPECT_EQ(rtp_hdr_encode(packet, &header), 0);
    const std::uint8_t event[4] = {key, 0x0a, 0x00, 0xa0};
    mbuf_write_mem(packet, event, sizeof event);
    mbuf_set_pos(packet, 0);
    EXPECT_EQ(srtp_encrypt(caller_, packet), 0);
    mbuf_set_pos(packet, 0);
    return packet;
  }

  udp_sock* socket_ = nullptr;
  struct srtp* caller_ = nullptr;
};

TEST_F(SdesKeysPackets, HearsEachPacketOnceAndNeverAForgedOrReplayedOne) {
  Offer offer("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + "\r\n");
  SdesKeys keys;
  ASSERT_TRUE(keys.TakeRemote(offer.Media()));
  SrtpSession srtp;
  ASSERT_EQ(keys.Start(&srtp, socket_), 0);
  sa from{};
  sa_set_str(&from, "127.0.0.1", 4000);

  mbuf* good = Packet(1, 5);
  mbuf* copy = mbuf_alloc(good->end);
  mbuf_write_mem(copy, good->buf, good->end);
  mbuf_set_pos(copy, 0);
  ASSERT_TRUE(srtp.Decrypt(&from, good));
  ASSERT_EQ(mbuf_get_left(good), 12u + 4u) << "the tag is gone";
  EXPECT_EQ(mbuf_buf(good)[12], 5);
  EXPECT_FALSE(srtp.Decrypt(&from, copy)) << "a replay";

  mbuf* forged = Packet(2, 9);
  forged->buf[12] ^= 0x01;  // the event's key, changed on the way
  EXPECT_FALSE(srtp.Decrypt(&from, forged));

  // A packet in the clear, as a stranger who knows no key sends it.
  mbuf* plain = mbuf_alloc(64);
  rtp_header header{};
  header.ver = RTP_VERSION;
  header.pt = 101;
  header.seq = 3;
  header.ssrc = 0x1234;
  ASSERT_EQ(rtp_hdr_encode(plain, &header), 0);
  const std::uint8_t event[4] = {1, 0x8a, 0x00, 0xa0};
  mbuf_write_mem(plain, event, sizeof event);
  mbuf_set_pos(plain, 0);
  EXPECT_FALSE(srtp.Decrypt(&from, plain));
  EXPECT_EQ(srtp.Rejected(), 3u);

  mem_deref(good);
  mem_deref(copy);
  mem_deref(forged);
  mem_deref(plain);
}

}  // namespace
}  // namespace sipline
