#include "platform/tapi/sip/InBandKeys.h"

#include <algorithm>
#include <cctype>

#include "platform/tapi/sip/Re.h"

namespace sipline {

namespace {

constexpr double kRows[4] = {697, 770, 852, 941};
constexpr double kColumns[4] = {1209, 1336, 1477, 1633};
constexpr char kKeypad[4][5] = {"123A", "456B", "789C", "*0#D"};

constexpr std::size_t kWindow = 40;  // 5 ms
constexpr std::size_t kHop = 20;     // a window ends every 2.5 ms
// A gap of 40 ms leaves at least 14 windows without the tone, one of 30 ms at most 12.
constexpr std::size_t kPauseWindows = 13;
constexpr std::size_t kConfirmingWindows = 3;
// Shares of what a window full of the tone would carry in its two frequencies: below the
// first the tone has gone, from the second on it is back ...
constexpr double kToneGoes = 0.25;
constexpr double kToneComes = 0.5;
// ... and it is not silence: louder than an RMS of 30 (about -55 dBm0), far below any tone.
constexpr double kQuietestEnergy = kWindow * 30.0 * 30.0;

}  // namespace

// Whether the last key's tone is still there, and the longest gap in it since that key came.
class InBandKeys::Tone {
 public:
  Tone(double row, double column) {
    for (Window& window : windows_) {
      goertzel_init(&window.low, row, 8000);
      goertzel_init(&window.high, column, 8000);
    }
    windows_[1].filled = kHop;  // staggered: it ends half a window after the first
  }

  void Follow(std::int16_t sample) {
    for (Window& window : windows_) {
      goertzel_update(&window.low, sample);
      goertzel_update(&window.high, sample);
      window.energy += static_cast<double>(sample) * sample;
      if (++window.filled == kWindow) Count(Share(window));
    }
  }

  // The longest gap so far, one still under way included.
  std::size_t LongestGap() const { return std::max(longest_, inTone_ ? 0 : gap_); }

 private:
  struct Window {
    goertzel low{};
    goertzel high{};
    double energy = 0;
    std::size_t filled = 0;
  };

  // goertzel_result of a full window of one frequency at amplitude A is A² N² / 2, the energy
  // of that frequency A² N / 2: a window full of the tone gives N times its energy. The share
  // is 1 for a window full of the tone, about the part of it the tone fills otherwise, and 0
  // for silence.
  static double Share(Window& window) {
    double tone = goertzel_result(&window.low) + goertzel_result(&window.high);
    double share = window.energy < kQuietestEnergy ? 0 : tone / (kWindow * window.energy);
    window.energy = 0;
    window.filled = 0;
    return share;
  }

  // The tone goes when a window holds little of it, and comes back when three windows in a row
  // (two of them apart) hold much of it, so that noise that looks like it for a moment does not
  // cut a pause short.
  void Count(double share) {
    if (inTone_) {
      if (share < kToneGoes) {
        inTone_ = false;
        gap_ = 1;
      }
    } else if (share < kToneComes) {
      gap_ += hits_ + 1;
      hits_ = 0;
    } else if (++hits_ == kConfirmingWindows) {
      inTone_ = true;
      hits_ = 0;
      longest_ = std::max(longest_, gap_);
      gap_ = 0;
    }
  }

  Window windows_[2];
  bool inTone_ = true;    // the detector has just heard it
  std::size_t hits_ = 0;  // in a gap: windows in a row that held the tone
  std::size_t gap_ = 0;
  std::size_t longest_ = 0;
};

InBandKeys::InBandKeys(KeyHandler onKey) : onKey_(std::move(onKey)) {}

InBandKeys::~InBandKeys() { mem_deref(detector_); }

int InBandKeys::Open() { return dtmf_dec_alloc(&detector_, 8000, 1, &InBandKeys::OnKey, this); }

// Sample by sample, each followed before the detector hears it, so that a gap has been
// measured by the time the detector reports the tone back.
void InBandKeys::Probe(const std::int16_t* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (tone_) tone_->Follow(samples[i]);
    dtmf_dec_probe(detector_, samples + i, 1);
  }
}

void InBandKeys::OnKey(char key, void* arg) {
  auto* self = static_cast<InBandKeys*>(arg);
  auto upper = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (kKeypad[r][c] != upper) continue;
      bool samePress = self->last_ == upper && self->tone_->LongestGap() < kPauseWindows;
      self->last_ = upper;
      self->tone_ = std::make_unique<Tone>(kRows[r], kColumns[c]);
      if (!samePress) self->onKey_(upper);
      return;
    }
  }
}

}  // namespace sipline
