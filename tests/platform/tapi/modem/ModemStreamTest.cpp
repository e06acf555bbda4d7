#include "platform/tapi/modem/ModemStream.h"

#include <gtest/gtest.h>

namespace modemline {
namespace {

const std::string kDleText(1, kDle);

// Lines as "L:text", events as "E:c", in order.
std::vector<std::string> Read(ModemStream& stream, const std::vector<std::string>& reads) {
  std::vector<std::string> seen;
  std::vector<ModemInput> inputs;
  for (const std::string& bytes : reads) stream.Feed(bytes, inputs);
  for (const ModemInput& input : inputs) {
    seen.push_back(input.kind == ModemInput::Kind::kLine ? "L:" + input.line
                                                         : std::string("E:") + input.code);
  }
  return seen;
}

TEST(ModemStream, LinesAndEventsComeOutTheSameWhereverAReadEnds) {
  struct Case {
    std::string bytes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"\r\nRING\r\n\r\nNMBR = 5551234\r\n", {"L:RING", "L:NMBR = 5551234"}},
      {"\r\nOK\r\n" + kDleText + "5" + kDleText + "b", {"L:OK", "E:5", "E:b"}},
      // An event in the middle of a line does not break the line.
      {"NO CAR" + kDleText + "/" + "RIER\r\n", {"E:/", "L:NO CARRIER"}},
      // A doubled DLE is data, which a result never carries.
      {kDleText + kDleText + "OK\r", {"L:OK"}},
      {std::string("\0O\0K\n", 5), {"L:OK"}},
      {"VCON\nCONNECT\r\r\n", {"L:VCON", "L:CONNECT"}},
      {kDleText + "\x03" + "\r\nOK\r\n", {"E:\x03", "L:OK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ModemStream whole;
    EXPECT_EQ(Read(whole, {c.bytes}), c.expected);
    for (std::size_t split = 1; split < c.bytes.size(); ++split) {
      ModemStream parts;
      EXPECT_EQ(Read(parts, {c.bytes.substr(0, split), c.bytes.substr(split)}), c.expected)
          << "split at " << split;
    }
    ModemStream bytewise;
    std::vector<std::string> single;
    for (char b : c.bytes) single.emplace_back(1, b);
    EXPECT_EQ(Read(bytewise, single), c.expected);
  }
}

TEST(ModemStream, GarbageLongerThanAnyResultIsDroppedUpToItsLineEnd) {
  ModemStream stream;
  std::string noise(kMaxLineLength + 10, 'x');
  EXPECT_EQ(Read(stream, {noise, noise + "\r\nRING\r\n"}), (std::vector<std::string>{"L:RING"}));
  EXPECT_EQ(Read(stream, {std::string(kMaxLineLength, 'y') + "\n"}),
            (std::vector<std::string>{"L:" + std::string(kMaxLineLength, 'y')}));
}

TEST(ModemStream, ResultsAreToldApart) {
  struct Case {
    const char* line;
    Result result;
  };
  const Case cases[] = {
      {"OK", Result::kOk},
      {" ok ", Result::kOk},
      {"ERROR", Result::kError},
      {"+CME ERROR: 3", Result::kError},
      {"CONNECT", Result::kConnect},
      {"CONNECT 115200", Result::kConnect},
      {"VCON", Result::kVcon},
      {"RING", Result::kRing},
      {"RING A", Result::kRing},
      {"RINGING", Result::kInfo},
      {"NO CARRIER", Result::kNoCarrier},
      {"BUSY", Result::kBusy},
      {"NO DIALTONE", Result::kNoDialtone},
      {"NO ANSWER", Result::kNoAnswer},
      {"AT+VSM=?", Result::kEcho},
      {"at", Result::kEcho},
      {"NMBR = 5551234", Result::kInfo},
      {"131,\"ULAW\",8,0,8000,0,0", Result::kInfo},
      {"OKAY", Result::kInfo},
  };
  for (const Case& c : cases) EXPECT_EQ(ResultOf(c.line), c.result) << c.line;
  EXPECT_TRUE(IsFinal(Result::kNoCarrier));
  EXPECT_FALSE(IsFinal(Result::kRing));
  EXPECT_FALSE(IsFinal(Result::kInfo));
}

TEST(ModemStream, EventCodesMeanKeysHangUpsAndRings) {
  for (char key : std::string("0123456789*#ABCD")) EXPECT_EQ(EventOf(key), Event::kKey) << key;
  for (char code : std::string("bdslL")) EXPECT_EQ(EventOf(code), Event::kHangUp) << code;
  EXPECT_EQ(EventOf('/'), Event::kKeyStart);
  EXPECT_EQ(EventOf('~'), Event::kKeyEnd);
  EXPECT_EQ(EventOf('R'), Event::kRing);
  EXPECT_EQ(EventOf(kEtx), Event::kEndOfData);
  for (char code : std::string("quchHoaefE")) EXPECT_EQ(EventOf(code), Event::kOther) << code;
}

TEST(KeyPresses, OnePressIsOneKeyInEitherFormHoweverLongItIsHeld) {
  struct Case {
    const char* codes;
    const char* keys;
  };
  const Case cases[] = {
      {"5", "5"},     {"55", "55"},  // two single reports are two presses
      {"/5~", "5"},   {"/5555555~", "5"}, {"/5~/5~", "55"}, {"/5~/7777~#", "57#"},
      {"/56~", "56"},  // the end of the first tone was lost
      {"/~5", "5"},   {"b/", ""},         {"~~3", "3"},
  };
  for (const Case& c : cases) {
    KeyPresses presses;
    std::string keys;
    for (const char* p = c.codes; *p != '\0'; ++p) {
      if (std::optional<char> key = presses.Take(*p)) keys += *key;
    }
    EXPECT_EQ(keys, c.keys) << c.codes;
  }
}

TEST(Shielding, EveryDleOfTheDataIsDoubled) {
  const std::uint8_t data[] = {0x00, 0x10, 0x03, 0x10, 0x10, 0xFF};
  std::string out;
  AppendShielded(data, sizeof data, out);
  EXPECT_EQ(out, std::string("\x00\x10\x10\x03\x10\x10\x10\x10\xFF", 9));
}

}  // namespace
}  // namespace modemline
