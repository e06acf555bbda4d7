#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/wave/FormatMapper.h"
#include "support/WaveFileBuilder.h"

namespace {

using wave::DeviceFormat;
using wave::FormatMapper;
using wavefile::Bytes;

// A format record as a loaded file hands it over: at least 18 bytes, cbSize included.
Bytes Record(Bytes format) {
  if (format.size() == 16) wavefile::PutLE16(format, 0);
  return format;
}

const WAVEFORMATEX& AsRecord(const Bytes& format) {
  return *reinterpret_cast<const WAVEFORMATEX*>(format.data());
}

std::vector<std::int16_t> ConvertAll(const Bytes& format, DeviceFormat device, const Bytes& data,
                                     std::size_t blockBytes = 0) {
  std::unique_ptr<FormatMapper> mapper = FormatMapper::Create(AsRecord(format), device, true);
  EXPECT_NE(mapper, nullptr);
  if (!mapper) return {};
  std::vector<std::int16_t> out;
  if (blockBytes == 0) blockBytes = data.size();
  for (std::size_t at = 0; at < data.size(); at += blockBytes) {
    mapper->Convert(data.data() + at, std::min(blockBytes, data.size() - at), out);
  }
  mapper->Drain(out);
  return out;
}

Bytes Floats(const std::vector<float>& values) {
  Bytes bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

Bytes Int16s(const std::vector<std::int16_t>& values) {
  Bytes bytes;
  for (std::int16_t v : values) wavefile::PutLE16(bytes, static_cast<std::uint16_t>(v));
  return bytes;
}

struct DecodeCase {
  const char* name;
  Bytes format;
  Bytes data;
  std::vector<std::int16_t> expected;
};

TEST(FormatMapper, DecodesEverySupportedEncodingToDeviceSamples) {
  const DeviceFormat mono8k{8000, 1};
  using wavefile::ExtensibleFormat;
  using wavefile::SimpleFormat;
  const DecodeCase cases[] = {
      {"unsigned 8-bit", SimpleFormat(1, 1, 8000, 8), {0, 128, 255, 129}, {-32768, 0, 32512, 256}},
      {"signed 16-bit",
       SimpleFormat(1, 1, 8000, 16),
       Int16s({-32768, 0, 32767, 1234}),
       {-32768, 0, 32767, 1234}},
      {"signed 24-bit",
       SimpleFormat(1, 1, 8000, 24),
       {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x01, 0x00, 0x00, 0x80, 0xFF},
       {32767, -32768, 1, -128}},
      {"signed 32-bit",
       SimpleFormat(1, 1, 8000, 32),
       {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x80},
       {0x1234, -32768}},
      {"float 32-bit",
       SimpleFormat(3, 1, 8000, 32),
       Floats({0.5f, -1.0f, 1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()}),
       {16384, -32768, 32767, 32767, 0}},
      {"mu-law", SimpleFormat(7, 1, 8000, 8), {0xFF, 0x00, 0x80, 0x7F}, {0, -32124, 32124, 0}},
      {"A-law", SimpleFormat(6, 1, 8000, 8), {0xD5, 0x55, 0xAA, 0x2A}, {8, -8, 32256, -32256}},
      {"extensible PCM 16-bit", ExtensibleFormat(1, 1, 8000, 16, 16), Int16s({-5, 7}), {-5, 7}},
      {"extensible PCM 24 bits in 32",
       ExtensibleFormat(1, 1, 8000, 32, 24),
       {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF},
       {1, -1}},
      {"extensible float", ExtensibleFormat(3, 1, 8000, 32, 32), Floats({0.25f}), {8192}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConvertAll(Record(c.format), mono8k, c.data), c.expected);
  }
}

TEST(FormatMapper, MixesDownAnyChannelCountAndSpreadsToTheDevice) {
  using wavefile::SimpleFormat;
  // stereo to mono: the average
  EXPECT_EQ(
      ConvertAll(Record(SimpleFormat(1, 2, 8000, 16)), {8000, 1}, Int16s({1000, 3000, -200, 200})),
      (std::vector<std::int16_t>{2000, 0}));
  // mono to stereo: both channels
  EXPECT_EQ(ConvertAll(Record(SimpleFormat(1, 1, 8000, 16)), {8000, 2}, Int16s({5, -6})),
            (std::vector<std::int16_t>{5, 5, -6, -6}));
  // stereo to stereo: untouched
  EXPECT_EQ(ConvertAll(Record(SimpleFormat(1, 2, 8000, 16)), {8000, 2}, Int16s({1, 2, 3, 4})),
            (std::vector<std::int16_t>{1, 2, 3, 4}));
  // three channels to stereo: mixed, then spread
  EXPECT_EQ(ConvertAll(Record(SimpleFormat(1, 3, 8000, 16)), {8000, 2}, Int16s({300, 600, 900})),
            (std::vector<std::int16_t>{600, 600}));
}

TEST(FormatMapper, JoinsAFrameSplitBetweenBlocks) {
  // 24-bit stereo frames are 6 bytes; blocks of 7 bytes split nearly every one.
  Bytes format = Record(wavefile::SimpleFormat(1, 2, 8000, 24));
  Bytes data;
  for (int i = 0; i < 600; ++i) data.push_back(static_cast<std::uint8_t>(i * 37 + i / 7));
  std::vector<std::int16_t> whole = ConvertAll(format, {8000, 2}, data);
  EXPECT_EQ(whole.size(), 200u);
  EXPECT_EQ(ConvertAll(format, {8000, 2}, data, 7), whole);
}

std::vector<std::int16_t> Sine(double frequency, std::uint32_t rate, std::size_t frames) {
  std::vector<std::int16_t> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    samples[i] = static_cast<std::int16_t>(
        std::lround(16000.0 * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate)));
  }
  return samples;
}

std::size_t RisingZeroCrossings(const std::vector<std::int16_t>& samples) {
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
  }
  return crossings;
}

struct RateCase {
  std::uint32_t from, to;
};

TEST(FormatMapper, ResamplesToTheDeviceRateAtFullLengthWithoutASeamBetweenBlocks) {
  for (RateCase rates : {RateCase{16000, 8000}, RateCase{8000, 48000}, RateCase{44100, 8000},
                         RateCase{22050, 16000}}) {
    SCOPED_TRACE(std::to_string(rates.from) + " to " + std::to_string(rates.to));
    const std::size_t frames = rates.from;  // one second of 440 Hz
    Bytes format = Record(wavefile::SimpleFormat(1, 1, rates.from, 16));
    Bytes data = Int16s(Sine(440.0, rates.from, frames));
    std::vector<std::int16_t> out = ConvertAll(format, {rates.to, 1}, data);
    EXPECT_EQ(out.size(), static_cast<std::size_t>(rates.to));
    EXPECT_NEAR(static_cast<double>(RisingZeroCrossings(out)), 440.0, 1.0);
    std::int16_t peak = *std::max_element(out.begin() + 100, out.end() - 100);
    EXPECT_NEAR(peak, 16000, 800);
    // Blocks of an odd size come out exactly as the whole: the resampler runs on.
    EXPECT_EQ(ConvertAll(format, {rates.to, 1}, data, 55120 / 8 + 1), out);
  }
}

TEST(FormatMapper, AfterADrainTheNextBlockStartsAFreshStream) {
  Bytes format = Record(wavefile::SimpleFormat(1, 1, 16000, 16));
  Bytes data = Int16s(Sine(440.0, 16000, 1600));
  std::unique_ptr<FormatMapper> mapper = FormatMapper::Create(AsRecord(format), {8000, 1}, true);
  ASSERT_NE(mapper, nullptr);
  std::vector<std::int16_t> first, second;
  mapper->Convert(data.data(), data.size(), first);
  EXPECT_TRUE(mapper->HasTail());
  mapper->Drain(first);
  EXPECT_FALSE(mapper->HasTail());
  mapper->Convert(data.data(), data.size(), second);
  mapper->Drain(second);
  EXPECT_EQ(first.size(), 800u);
  EXPECT_EQ(second, first);
}

TEST(FormatMapper, RefusesFormatsItCannotConvert) {
  using wavefile::ExtensibleFormat;
  using wavefile::FormatRecord;
  using wavefile::SimpleFormat;
  Bytes shortExtensible = ExtensibleFormat(1, 1, 8000, 16, 16);
  shortExtensible[16] = 21;  // cbSize too small for the extension
  Bytes oddSubformat = ExtensibleFormat(1, 1, 8000, 16, 16);
  oddSubformat.back() ^= 1;
  const std::pair<const char*, Bytes> cases[] = {
      {"MPEG layer 3", SimpleFormat(0x55, 1, 8000, 0)},
      {"ADPCM", SimpleFormat(2, 1, 8000, 4)},
      {"12-bit PCM", FormatRecord(1, 1, 8000, 12, 2)},
      {"64-bit float", SimpleFormat(3, 1, 8000, 64)},
      {"16-bit mu-law", SimpleFormat(7, 1, 8000, 16)},
      {"no channels", FormatRecord(1, 0, 8000, 16, 0)},
      {"rate 0", SimpleFormat(1, 1, 0, 16)},
      {"rate too low", SimpleFormat(1, 1, 999, 16)},
      {"rate too high", SimpleFormat(1, 1, 384001, 16)},
      {"block align wrong", FormatRecord(1, 2, 8000, 16, 2)},
      {"extensible too short", shortExtensible},
      {"extensible unknown subformat", oddSubformat},
      {"extensible valid bits above container", ExtensibleFormat(1, 1, 8000, 16, 24)},
      {"extensible mu-law", ExtensibleFormat(7, 1, 8000, 8, 8)},
  };
  for (const auto& [name, format] : cases) {
    SCOPED_TRACE(name);
    Bytes record = Record(format);
    EXPECT_EQ(FormatMapper::Create(AsRecord(record), {8000, 1}, true), nullptr);
  }
}

TEST(FormatMapper, WithoutMappingTakesOnlyTheDeviceFormat) {
  Bytes own = Record(wavefile::SimpleFormat(1, 1, 8000, 16));
  Bytes other = Record(wavefile::SimpleFormat(1, 1, 8000, 8));
  EXPECT_NE(FormatMapper::Create(AsRecord(own), {8000, 1}, false), nullptr);
  EXPECT_EQ(FormatMapper::Create(AsRecord(other), {8000, 1}, false), nullptr);
  EXPECT_EQ(FormatMapper::Create(AsRecord(own), {16000, 1}, false), nullptr);
  EXPECT_NE(FormatMapper::Create(AsRecord(other), {8000, 1}, true), nullptr);
}

}  // namespace
