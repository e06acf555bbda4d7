#include "platform/tapi/sip/DtmfDigits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sipline {
namespace {

// The marker bit is in the table as senders set it; it must not matter.
struct EventPacket {
  std::uint32_t timestamp;
  bool marker;
  int event;
  bool end;
  std::uint16_t duration = 160;
  std::uint32_t ssrc = 7;
};

std::string Receive(const std::vector<EventPacket>& packets) {
  TelephoneEventReceiver receiver;
  std::string keys;
  for (const EventPacket& p : packets) {
    std::uint8_t payload[4] = {
        static_cast<std::uint8_t>(p.event), static_cast<std::uint8_t>(p.end ? 0x8A : 0x0A),
        static_cast<std::uint8_t>(p.duration >> 8), static_cast<std::uint8_t>(p.duration)};
    if (std::optional<char> key = receiver.Receive(p.ssrc, p.timestamp, payload, 4)) keys += *key;
  }
  return keys;
}

TEST(TelephoneEvents, OnePressPerEventWhateverItsRepeats) {
  EXPECT_EQ(Receive({{100, true, 5, false},
                     {100, false, 5, false},
                     {100, false, 5, true},
                     {100, false, 5, true},
                     {100, false, 5, true}}),
            "5");
  // Its start lost: the first packet that does arrive counts.
  EXPECT_EQ(Receive({{100, false, 5, false}, {100, false, 5, true}}), "5");
  EXPECT_EQ(Receive({{100, false, 11, true}, {100, false, 11, true}}), "#");
  // Two presses of one key, and keys one after another.
  EXPECT_EQ(Receive({{100, true, 3, false}, {100, false, 3, true}, {900, true, 3, false}}), "33");
  EXPECT_EQ(Receive({{100, true, 1, false}, {900, true, 10, false}, {1700, true, 15, true}}),
            "1*D");
  // An event is its timestamp: late, early or copied packets of it are the same press.
  struct Order {
    std::vector<EventPacket> packets;
    std::string keys;
  };
  const Order orders[] = {
      {{{100, false, 1, true}, {100, true, 1, false}}, "1"},  // the end overtakes the start
      {{{100, true, 1, false}, {100, false, 1, true}, {100, true, 1, false}}, "1"},  // late start
      {{{100, true, 1, false}, {100, false, 1, true}, {100, false, 1, false}}, "1"},
      {{{100, false, 1, true}, {100, true, 1, false}, {100, false, 1, true}, {100, true, 1, true}},
       "1"},
      // The next press overtakes the end of the one before.
      {{{100, true, 1, false}, {900, true, 1, false}, {100, false, 1, true}, {900, false, 1, true}},
       "11"},
      // A late copy of an earlier press, after later ones.
      {{{100, true, 1, true},
        {900, true, 2, true},
        {1700, true, 3, true},
        {100, true, 1, false},
        {900, false, 2, true}},
       "123"},
  };
  for (const Order& order : orders) EXPECT_EQ(Receive(order.packets), order.keys);
  // Events beyond the keypad (flash, tones) are no keys.
  EXPECT_EQ(Receive({{100, true, 16, false}, {200, true, 70, false}}), "");
}

// A relay that re-anchors the stream mid-press gives it a new SSRC, sequence and timestamp
// base; an event too long for its duration field goes on in segments of new timestamps.
TEST(TelephoneEvents, APressUnderANewNumberingOrInSegmentsIsOneKey) {
  struct Case {
    const char* what;
    std::vector<EventPacket> packets;
    std::string keys;
  };
  const Case cases[] = {
      {"re-anchored mid-press",
       {{100, true, 5, false, 160, 1},
        {100, false, 5, false, 480, 1},
        {90000, false, 5, false, 640, 2},
        {90000, false, 5, true, 800, 2},
        {90000, false, 5, true, 800, 2}},
       "5"},
      {"re-anchored between its end packets",
       {{100, true, 5, false, 160, 1},
        {100, false, 5, true, 800, 1},
        {90000, false, 5, true, 800, 2}},
       "5"},
      {"re-anchored, then pressed again",
       {{100, true, 5, false, 160, 1},
        {90000, false, 5, true, 800, 2},
        {91600, true, 5, false, 160, 2}},
       "55"},
      {"pressed again under the new numbering after an unheard end",
       {{100, true, 5, false, 800, 1}, {90000, true, 5, false, 160, 2}},
       "55"},
      {"another key under the new numbering",
       {{100, true, 5, false, 480, 1}, {90000, true, 6, false, 640, 2}},
       "56"},
      {"three segments",
       {{100, true, 7, false, 160},
        {100, false, 7, false, 0xFFFF},
        {100 + 0xFFFF, false, 7, false, 160},
        {100 + 0xFFFF, false, 7, false, 0xFFFF},
        {100 + 2 * 0xFFFF, false, 7, false, 800},
        {100 + 2 * 0xFFFF, false, 7, true, 960}},
       "7"},
      {"segments that end a packet short of the maximum, the next overtaking the last",
       {{100, true, 7, false, 65280},
        {100 + 65440, false, 7, false, 160},
        {100, false, 7, false, 65440}},
       "7"},
      {"the next segment overtaking the whole of the first",
       {{100 + 0xFFFF, false, 7, false, 160}, {100, true, 7, false, 0xFFFF}},
       "7"},
      // The same key again, eight seconds after a press whose end was lost, or after one that
      // ended: presses of their own.
      {"a press eight seconds after a short one",
       {{100, true, 7, false, 800}, {100 + 0xFFFF, true, 7, false, 160}},
       "77"},
      {"a press eight seconds after a long one that ended",
       {{100, true, 7, true, 0xFFFF}, {100 + 0xFFFF, true, 7, false, 160}},
       "77"},
  };
  for (const Case& c : cases) EXPECT_EQ(Receive(c.packets), c.keys) << c.what;
}

TEST(TelephoneEvents, ShortPayloadIsIgnored) {
  TelephoneEventReceiver receiver;
  std::uint8_t payload[3] = {1, 0, 0};
  EXPECT_FALSE(receiver.Receive(1, 1, payload, 3));
  EXPECT_FALSE(receiver.Receive(1, 1, nullptr, 0));
}

TEST(InfoDigits, BodiesOfBothTypes) {
  struct Case {
    const char* type;
    const char* body;
    std::optional<char> key;
  };
  const Case cases[] = {
      {"application/dtmf-relay", "Signal=5\r\nDuration=160\r\n", '5'},
      {"application/dtmf-relay", "Duration=160\r\nsignal = #\r\n", '#'},
      {"Application/DTMF-Relay; charset=x", "Signal=*", '*'},
      {"application/dtmf-relay", "Signal=10\r\n", '*'},
      {"application/dtmf-relay", "Signal=11\r\n", '#'},
      {"application/dtmf-relay", "Signal=a\r\n", 'A'},
      {"application/dtmf-relay", "Signal=55\r\n", std::nullopt},
      {"application/dtmf-relay", "Duration=160\r\n", std::nullopt},
      {"application/dtmf-relay", "", std::nullopt},
      {"application/dtmf", "7", '7'},
      {"application/dtmf", " 7\r\n", '7'},
      {"application/dtmf", "x", std::nullopt},
      {"text/plain", "Signal=5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyOfInfo(c.type, c.body), c.key) << c.type << c.body;
  EXPECT_TRUE(IsDtmfInfoType("application/dtmf"));
  EXPECT_FALSE(IsDtmfInfoType("application/media_control+xml"));
}

TEST(DigitMerger, OnePressArrivingTwoWaysCountsOnce) {
  using namespace std::chrono_literals;
  DigitMerger merger;
  DigitMerger::Clock::time_point t{};
  EXPECT_TRUE(merger.Accept('5', DigitPath::kTelephoneEvent, t));
  EXPECT_FALSE(merger.Accept('5', DigitPath::kInfo, t + 80ms));
  // The second press of the same key, again both ways.
  EXPECT_TRUE(merger.Accept('5', DigitPath::kTelephoneEvent, t + 300ms));
  EXPECT_FALSE(merger.Accept('5', DigitPath::kInfo, t + 350ms));
  // The same path twice is two presses; another key is another press.
  EXPECT_TRUE(merger.Accept('5', DigitPath::kInfo, t + 400ms));
  EXPECT_TRUE(merger.Accept('6', DigitPath::kTelephoneEvent, t + 410ms));
  // Long after, the other path's copy is a new press.
  EXPECT_TRUE(merger.Accept('6', DigitPath::kInfo, t + 3s));
}

}  // namespace
}  // namespace sipline
