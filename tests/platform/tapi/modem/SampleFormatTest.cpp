#include "platform/tapi/modem/SampleFormat.h"

#include <gtest/gtest.h>

namespace modemline {
namespace {

// AT+VSM=? as modem manuals print it.
const std::vector<std::string> kConexantHost = {
    "1,\"UNSIGNED PCM\",8,0,(7200,8000),(0),(0)", "128,\"8-BIT LINEAR\",8,0,(7200,8000),(0),(0)",
    "129,\"ADPCM\",4,0,(7200,8000),(0),(0)",      "130,\"UNSIGNED PCM\",8,0,(7200,8000),(0),(0)",
    "131,\"ULAW\",8,0,(7200,8000),(0),(0)",       "132,\"ALAW\",8,0,(7200,8000),(0),(0)",
    "133,\"LINEAR\",16,0,(7200,8000),(0),(0)"};
const std::vector<std::string> kSocketModem = {
    "1,\"UNSIGNED PCM\",8,0,8000,0,0", "129,\"IMA ADPCM\",4,0,8000,0,0",
    "130,\"UNSIGNED PCM\",8,0,8000,0,00", "140,\"2 Bit ADPCM\",2,0,8000,0,0",
    "141,\"4 Bit ADPCM\",4,0,8000,0,0"};
const std::vector<std::string> kRockwell = {"1,\"UNSIGNED PCM\",8,0,(7200,8000,11025),0,0",
                                            "129,\"IMA ADPCM\",4,0,(7200,8000),0,0",
                                            "140,\"2 Bit ADPCM\",2,0,(7200,8000,11025),0,0"};
const std::vector<std::string> kPrefixed = {"+VSM: 128,\"8-BIT LINEAR\",8,0,(7200,8000),(0),(0)",
                                            "+VSM: 133,\"LINEAR\",16,0,(7200),(0),(0)"};
const std::vector<std::string> kV253 = {
    "0,\"SIGNED PCM\",8,0,(4800-11025),(0),(0)", "1,\"UNSIGNED PCM\",8,0,(4800-11025),(0),(0)",
    "4,\"G.711U\",8,0,8000,(0),(0)", "5,\"G.711A\",8,0,8000,(0),(0)"};
const std::vector<std::string> kZyxel = {"1;CELP;1;0;(9600)", "2;ADPCM;2;0;(9600)"};

TEST(SampleFormat, TheListsOfRealModemsAreRead) {
  std::vector<ModemFormat> formats = ParseFormatList(kConexantHost);
  ASSERT_EQ(formats.size(), 7u);
  EXPECT_EQ(formats[4].code, 131);
  EXPECT_EQ(formats[4].name, "ULAW");
  EXPECT_EQ(formats[4].bitsPerSample, 8);
  EXPECT_TRUE(formats[4].takes8000);
  EXPECT_EQ(formats[4].encoding, Encoding::kMuLaw);
  EXPECT_EQ(formats[0].encoding, Encoding::kUnsigned8);
  EXPECT_EQ(formats[1].encoding, Encoding::kSigned8);
  EXPECT_EQ(formats[2].encoding, std::nullopt);
  EXPECT_EQ(formats[6].encoding, Encoding::kSigned16);
  std::vector<ModemFormat> prefixed = ParseFormatList(kPrefixed);
  ASSERT_EQ(prefixed.size(), 2u);
  EXPECT_EQ(prefixed[0].code, 128);
  EXPECT_FALSE(prefixed[1].takes8000);
  EXPECT_TRUE(ParseFormatList(kV253)[0].takes8000);  // inside the range
  EXPECT_TRUE(ParseFormatList(kZyxel).empty());
  EXPECT_TRUE(ParseFormatList({"OK", "", "garbage", ",,,"}).empty());
}

TEST(SampleFormat, TheBestFormatIsChosenOrTheOneTheLineAsksFor) {
  struct Case {
    const std::vector<std::string>* listing;
    FormatChoice choice;
    std::optional<int> code;
  };
  const Case cases[] = {
      {&kConexantHost, FormatChoice::kAuto, 131},
      {&kConexantHost, FormatChoice::kALaw, 132},
      {&kConexantHost, FormatChoice::kLinear16, 133},
      {&kConexantHost, FormatChoice::kLinear8, 128},
      {&kSocketModem, FormatChoice::kAuto, 1},
      {&kSocketModem, FormatChoice::kMuLaw, std::nullopt},
      {&kRockwell, FormatChoice::kAuto, 1},
      // 16-bit only at 7200: the 8-bit one at 8000 is taken.
      {&kPrefixed, FormatChoice::kAuto, 128},
      {&kPrefixed, FormatChoice::kLinear16, std::nullopt},
      {&kV253, FormatChoice::kAuto, 4},
      {&kV253, FormatChoice::kALaw, 5},
      {&kZyxel, FormatChoice::kAuto, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<ModemFormat> usable = UsableFormats(ParseFormatList(*c.listing), c.choice);
    EXPECT_EQ(usable.empty() ? std::nullopt : std::optional<int>(usable.front().code), c.code)
        << c.listing->front() << " choice " << static_cast<int>(c.choice);
  }
}

TEST(SampleFormat, TheOthersFollowTheBestInTheirOrder) {
  std::vector<int> codes;
  for (const ModemFormat& format :
       UsableFormats(ParseFormatList(kConexantHost), FormatChoice::kAuto)) {
    codes.push_back(format.code);
  }
  // Of two alike (the unsigned 8-bit 1 and 130), the one listed first.
  EXPECT_EQ(codes, (std::vector<int>{131, 132, 133, 128, 1, 130}));
  std::vector<int> linear8;
  for (const ModemFormat& format :
       UsableFormats(ParseFormatList(kConexantHost), FormatChoice::kLinear8)) {
    linear8.push_back(format.code);
  }
  EXPECT_EQ(linear8, (std::vector<int>{128, 1, 130}));
}

TEST(SampleFormat, LinesIniNamesTheFormats) {
  EXPECT_EQ(ParseFormatChoice(""), FormatChoice::kAuto);
  EXPECT_EQ(ParseFormatChoice("AUTO"), FormatChoice::kAuto);
  EXPECT_EQ(ParseFormatChoice("ulaw"), FormatChoice::kMuLaw);
  EXPECT_EQ(ParseFormatChoice("alaw"), FormatChoice::kALaw);
  EXPECT_EQ(ParseFormatChoice("linear16"), FormatChoice::kLinear16);
  EXPECT_EQ(ParseFormatChoice("linear8"), FormatChoice::kLinear8);
  EXPECT_EQ(ParseFormatChoice("adpcm"), std::nullopt);
  EXPECT_EQ(ParseFormatChoice("ulaw8"), std::nullopt);
}

TEST(SampleFormat, SamplesBecomeTheBytesOfEachEncoding) {
  const std::int16_t samples[] = {0, 1000, -1000, 32767, -32768};
  struct Case {
    Encoding encoding;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {Encoding::kMuLaw, {0xFF, 0xCE, 0x4E, 0x80, 0x00}},
      {Encoding::kALaw, {0xD5, 0xFA, 0x7A, 0xAA, 0x2A}},
      {Encoding::kSigned16, {0x00, 0x00, 0xE8, 0x03, 0x18, 0xFC, 0xFF, 0x7F, 0x00, 0x80}},
      {Encoding::kUnsigned16, {0x00, 0x80, 0xE8, 0x83, 0x18, 0x7C, 0xFF, 0xFF, 0x00, 0x00}},
      {Encoding::kSigned8, {0x00, 0x03, 0xFC, 0x7F, 0x80}},
      {Encoding::kUnsigned8, {0x80, 0x83, 0x7C, 0xFF, 0x00}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out;
    Encode(c.encoding, samples, 5, out);
    EXPECT_EQ(out, c.bytes) << EncodingName(c.encoding);
    EXPECT_EQ(out.size(), 5 * BytesPerSample(c.encoding));
  }
}

}  // namespace
}  // namespace modemline
