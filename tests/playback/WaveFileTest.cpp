#include <gtest/gtest.h>

#include <sys/stat.h>

#include "playback/WaveFile.h"
#include "support/WaveFileBuilder.h"

namespace {

using wavefile::Bytes;
using wavefile::Chunk;
using wavefile::Riff;

const Bytes kPcm = wavefile::SimpleFormat(1, 1, 8000, 16);  // 16 bytes: no cbSize
const Bytes kSamples = {1, 2, 3, 4, 5, 6};

Bytes WithCbSize(Bytes format, std::uint16_t cbSize, const Bytes& extra) {
  wavefile::PutLE16(format, cbSize);
  format.insert(format.end(), extra.begin(), extra.end());
  return format;
}

Bytes Padded(Bytes format, std::size_t size) {
  format.resize(size, 0);
  return format;
}

struct LoadCase {
  const char* name;
  Bytes file;
  Bytes format;  // what Format must hold
  Bytes samples;
};

Bytes ClaimingRiffSize(Bytes file, std::uint32_t size) {
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return file;
}

Bytes CutShort(Bytes file, std::size_t bytes) {
  file.resize(file.size() - bytes);
  return file;
}

TEST(LoadWaveFile, FindsFormatAndSamplesPastOtherChunks) {
  Bytes list = Chunk("LIST", {'I', 'N', 'F', 'O', 'x'});  // odd: a pad byte follows
  Bytes oddFormat = WithCbSize(kPcm, 1, {0x7F});          // 19 bytes: a pad byte follows
  const LoadCase cases[] = {
      {"plain 16-byte format, read with cbSize 0",
       Riff("WAVE", {Chunk("fmt ", kPcm), Chunk("data", kSamples)}), Padded(kPcm, 18), kSamples},
      {"LIST before the format", Riff("WAVE", {list, Chunk("fmt ", kPcm), Chunk("data", kSamples)}),
       Padded(kPcm, 18), kSamples},
      {"LIST between format and data",
       Riff("WAVE",
            {Chunk("fmt ", kPcm), list, Chunk("fact", {0, 0, 0, 0}), Chunk("data", kSamples)}),
       Padded(kPcm, 18), kSamples},
      {"odd format size and its pad byte",
       Riff("WAVE", {Chunk("fmt ", oddFormat), Chunk("data", kSamples)}), oddFormat, kSamples},
      {"another form first",
       wavefile::Concat({Riff("AVI ", {Chunk("data", {9, 9})}),
                         Riff("WAVE", {Chunk("fmt ", kPcm), Chunk("data", kSamples)})}),
       Padded(kPcm, 18), kSamples},
      {"odd data size, pad byte missing at the end of the file",
       Riff("WAVE", {Chunk("fmt ", kPcm), Chunk("data", {1, 2, 3}, false)}),
       Padded(kPcm, 18),
       {1, 2, 3}},
      {"any format tag",
       Riff("WAVE",
            {Chunk("fmt ", wavefile::SimpleFormat(0x55, 2, 1, 0)), Chunk("data", kSamples)}),
       Padded(wavefile::SimpleFormat(0x55, 2, 1, 0), 18), kSamples},
      // cbSize announces more than the chunk holds: zero-filled, so the record can be read
      // as far as it claims to reach.
      {"cbSize beyond the chunk",
       Riff("WAVE", {Chunk("fmt ", WithCbSize(kPcm, 6, {1, 2})), Chunk("data", kSamples)}),
       Padded(WithCbSize(kPcm, 6, {1, 2}), 24), kSamples},
      // The form's size runs past the end of the file: the form ends with the file.
      {"RIFF size left at 4 GiB by a streaming writer",
       ClaimingRiffSize(Riff("WAVE", {Chunk("fmt ", kPcm), Chunk("data", kSamples)}), 0xFFFFFFFF),
       Padded(kPcm, 18), kSamples},
      {"final pad byte counted in the RIFF size but missing",
       CutShort(Riff("WAVE", {Chunk("fmt ", kPcm), Chunk("data", {1, 2, 3})}), 1),
       Padded(kPcm, 18),
       {1, 2, 3}},
      {"trailing LIST cut short",
       CutShort(Riff("WAVE",
                     {Chunk("fmt ", kPcm), Chunk("data", kSamples), Chunk("LIST", Bytes(20, 'x'))}),
                10),
       Padded(kPcm, 18), kSamples},
  };
  wavefile::TempDir dir;
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<WaveData> wave = LoadWaveFile(dir.Write("case.wav", c.file));
    ASSERT_TRUE(wave.has_value());
    EXPECT_EQ(wave->Format, c.format);
    EXPECT_EQ(wave->Samples, c.samples);
    EXPECT_EQ(wave->DataLength, c.samples.size());
  }
}

TEST(LoadWaveFile, FailsOnEveryBrokenFileWithNothingLeftAllocated) {
  Bytes fmt = Chunk("fmt ", kPcm);
  Bytes data = Chunk("data", kSamples);
  const std::pair<const char*, Bytes> cases[] = {
      {"empty file", {}},
      {"not RIFF at all", {'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
      {"RIFF of another form type only", Riff("AVI ", {fmt, data})},
      {"truncated RIFF header", {'R', 'I', 'F', 'F', 4, 0}},
      {"no format chunk", Riff("WAVE", {data})},
      {"data before the format", Riff("WAVE", {data, fmt})},
      {"no data chunk", Riff("WAVE", {fmt})},
      {"data of size 0", Riff("WAVE", {fmt, Chunk("data", {})})},
      {"data larger than the file",
       Riff("WAVE", {fmt, wavefile::ChunkClaiming("data", 1000, kSamples)})},
      {"data claiming 4 GiB",
       Riff("WAVE", {fmt, wavefile::ChunkClaiming("data", 0xFFFFFFFF, kSamples)})},
      {"format larger than the file",
       Riff("WAVE", {wavefile::ChunkClaiming("fmt ", 0xFFFFFFF0, kPcm)})},
      {"skipped chunk running past its parent",
       Riff("WAVE", {fmt, wavefile::ChunkClaiming("LIST", 0xFFFFFF00, {}), data})},
      {"data running past the RIFF chunk",
       wavefile::Concat(
           {Riff("WAVE", {fmt, wavefile::ChunkClaiming("data", 16, kSamples)}), Bytes(10, 0)})},
      {"data larger than the file in a RIFF claiming 4 GiB",
       ClaimingRiffSize(Riff("WAVE", {fmt, wavefile::ChunkClaiming("data", 1000, kSamples)}),
                        0xFFFFFFFF)},
      {"skipped chunk running past the file in a RIFF claiming 4 GiB",
       ClaimingRiffSize(Riff("WAVE", {fmt, wavefile::ChunkClaiming("LIST", 1000, {})}),
                        0xFFFFFFFF)},
  };
  wavefile::TempDir dir;
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(LoadWaveFile(dir.Write("case.wav", file)).has_value());
  }
}

// "Failed to open wave file." is one log line for all of them; standard error tells them
// apart, and the one a streaming writer leaves says what to look at.
TEST(LoadWaveFile, SaysWhyItFails) {
  Bytes fmt = Chunk("fmt ", kPcm);
  const std::pair<Bytes, std::string> cases[] = {
      {{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "it is not a RIFF WAVE file"},
      {Riff("WAVE", {Chunk("data", kSamples)}), "it has no \"fmt \" chunk"},
      {Riff("WAVE", {fmt}), "it has no \"data\" chunk behind its \"fmt \" chunk"},
      {Riff("WAVE", {fmt, Chunk("data", {})}), "its \"data\" chunk is empty"},
      {ClaimingRiffSize(Riff("WAVE", {fmt, wavefile::ChunkClaiming("data", 0x7FFFF000, kSamples)}),
                        0x7FFFF024),
       "its \"data\" chunk claims 2147479552 bytes, but the file holds 6 after it"},
      {Riff("WAVE", {wavefile::ChunkClaiming("LIST", 100, {}), fmt}),
       "its \"LIST\" chunk claims 100 bytes, but the file holds 24 after it"},
  };
  wavefile::TempDir dir;
  for (const auto& [file, reason] : cases) {
    SCOPED_TRACE(reason);
    std::string why;
    EXPECT_FALSE(LoadWaveFile(dir.Write("case.wav", file), &why).has_value());
    EXPECT_EQ(why, reason);
  }
  std::string why;
  EXPECT_FALSE(LoadWaveFile(dir.Path("missing.wav"), &why).has_value());
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_FALSE(LoadWaveFile(dir.Path(""), &why).has_value());
  EXPECT_EQ(why, "it is a folder, not a regular file");
  EXPECT_FALSE(LoadWaveFile("", &why).has_value());
  EXPECT_EQ(why, "no file is named");
}

TEST(LoadWaveFile, FailsAtTheOpenForNoNameAMissingFileAndWhatIsNoRegularFile) {
  wavefile::TempDir dir;
  EXPECT_FALSE(LoadWaveFile("").has_value());
  EXPECT_FALSE(LoadWaveFile(dir.Path("missing.wav")).has_value());
  EXPECT_FALSE(LoadWaveFile(dir.Path("")).has_value());  // the folder itself
  std::string pipe = dir.Path("pipe.wav");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(LoadWaveFile(pipe).has_value());  // and does not wait for a writer
}

}  // namespace
