#pragma once
// Touch tones in a call's decoded audio. librem's detector finds the keys; it ends a tone after
// two of its 12.75 ms blocks without it, so a tone that drops out for 20 or 30 ms (a lost
// packet or two) would come back as a second press. A press ends only after a pause as long
// as the shortest one between two real presses, 40 ms: the tone of the last key is followed
// in 5 ms windows every 2.5 ms, and the same key after a shorter gap is still the press it was.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct dtmf_dec;

namespace sipline {

class InBandKeys {
 public:
  using KeyHandler = std::function<void(char key)>;

  explicit InBandKeys(KeyHandler onKey);
  ~InBandKeys();
  InBandKeys(const InBandKeys&) = delete;
  InBandKeys& operator=(const InBandKeys&) = delete;

  // 0, or an errno value when the detector cannot be made.
  int Open();
  // 8 kHz mono samples, in the order they were sent.
  void Probe(const std::int16_t* samples, std::size_t count);

 private:
  class Tone;
  static void OnKey(char key, void* arg);

  KeyHandler onKey_;
  dtmf_dec* detector_ = nullptr;
  char last_ = 0;
  std::unique_ptr<Tone> tone_;  // of the last key
};

}  // namespace sipline
