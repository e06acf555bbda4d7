#include "platform/tapi/sip/InBandKeys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace sipline {
namespace {

// The tone of the key 5 (770 and 1336 Hz) at `amplitude` per frequency.
void AddTone(std::vector<std::int16_t>& audio, int ms, double amplitude) {
  for (int i = 0; i < ms * 8; ++i) {
    double t = static_cast<double>(audio.size()) / 8000;
    audio.push_back(static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * 770 * t) +
                                              amplitude * std::sin(2 * M_PI * 1336 * t)));
  }
}

void AddNoise(std::vector<std::int16_t>& audio, int ms, int level, std::mt19937& random) {
  std::uniform_int_distribution<int> noise(-level, level);
  for (int i = 0; i < ms * 8; ++i) audio.push_back(static_cast<std::int16_t>(noise(random)));
}

std::string Keys(const std::vector<std::int16_t>& audio) {
  std::string keys;
  InBandKeys detector([&](char key) { keys += key; });
  EXPECT_EQ(detector.Open(), 0);
  // In packets of 20 ms, as the caller's RTP brings them.
  for (std::size_t at = 0; at < audio.size(); at += 160) {
    detector.Probe(audio.data() + at, std::min<std::size_t>(160, audio.size() - at));
  }
  return keys;
}

// Every alignment of the gap to the detector's blocks and windows, loud and quiet tones, gaps
// of silence and of noise: shorter than 40 ms it is a dropout, from 40 ms on a pause.
TEST(InBandKeys, ADropoutShorterThanThePauseBetweenPressesIsOnePress) {
  struct Gap {
    int ms;
    std::size_t presses;
  };
  const Gap gaps[] = {{10, 1}, {20, 1}, {30, 1}, {40, 2}, {50, 2}, {80, 2}};
  std::mt19937 random(7);
  for (const Gap& gap : gaps) {
    for (double amplitude : {6000.0, 700.0}) {
      for (bool noisy : {false, true}) {
        for (int offset = 0; offset < 104; offset += 1) {
          SCOPED_TRACE(std::to_string(gap.ms) + " ms, amplitude " + std::to_string(amplitude) +
                       (noisy ? ", noise" : "") + ", offset " + std::to_string(offset));
          std::vector<std::int16_t> audio(static_cast<std::size_t>(800 + offset), 0);
          AddTone(audio, 60, amplitude);
          AddNoise(audio, gap.ms, noisy ? 300 : 0, random);
          AddTone(audio, 60, amplitude);
          audio.insert(audio.end(), 1600, 0);
          EXPECT_EQ(Keys(audio), std::string(gap.presses, '5'));
        }
      }
    }
  }
}

TEST(InBandKeys, DifferentKeysWithoutAPauseAreTwoPresses) {
  std::vector<std::int16_t> audio(800, 0);
  AddTone(audio, 60, 6000);
  for (int i = 0; i < 60 * 8; ++i) {  // the key 9: 852 and 1477 Hz
    double t = static_cast<double>(audio.size()) / 8000;
    audio.push_back(static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 852 * t) +
                                              6000 * std::sin(2 * M_PI * 1477 * t)));
  }
  audio.insert(audio.end(), 800, 0);
  AddTone(audio, 60, 6000);
  audio.insert(audio.end(), 800, 0);
  EXPECT_EQ(Keys(audio), "595");
}

}  // namespace
}  // namespace sipline
