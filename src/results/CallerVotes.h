#pragma once
// The one vote each caller ID holds under the "first" and "last" policies. A poll of a
// million callers must fit in a few tens of megabytes, so the caller IDs live side by side
// in one block and the table holds only where each one starts: no allocation per caller.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace results {

class CallerVotes {
 public:
  static constexpr std::size_t kMaxCallerIdBytes = 0xFFFF;

  // The digit that `callerId` holds, inserting it with `digit` when it holds none yet;
  // `inserted` tells which. The reference stays valid until the next call.
  std::uint8_t& FindOrInsert(std::string_view callerId, std::uint8_t digit, bool* inserted);
  std::size_t Size() const { return size_; }
  void Clear();

 private:
  struct Slot {
    std::uint64_t offset = 0;  // into ids_
    std::uint32_t hash = 0;
    std::uint16_t length = 0;
    std::uint8_t digit = 0;
    bool used = false;
  };
  void Grow();
  std::size_t Probe(std::string_view callerId, std::uint32_t hash) const;

  std::vector<Slot> slots_;
  std::vector<char> ids_;
  std::size_t size_ = 0;
};

}  // namespace results
