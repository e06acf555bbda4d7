#include <gtest/gtest.h>

#include <cstdint>

#include "platform/tapi/audio/G711.h"

namespace callaudio {
namespace {

TEST(G711, TheLoudestNegativeSampleEncodesAsFullScaleNotAsSilence) {
  const struct {
    G711Law law;
    std::uint8_t fullScaleNegative;  // the code of -32767
    std::uint8_t silence;            // the code of 0
  } laws[] = {{G711Law::kMu, 0x00, 0xFF}, {G711Law::kA, 0x2A, 0xD5}};
  for (const auto& law : laws) {
    SCOPED_TRACE(law.law == G711Law::kMu ? "mu-law" : "A-law");
    EXPECT_EQ(EncodeG711(law.law, 0), law.silence);
    EXPECT_EQ(EncodeG711(law.law, -32767), law.fullScaleNegative);
    EXPECT_EQ(EncodeG711(law.law, INT16_MIN), law.fullScaleNegative);
  }
}

}  // namespace
}  // namespace callaudio
