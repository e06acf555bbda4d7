#pragma once
// The one vote each caller ID holds under the "first" and "last" policies. A poll of a
// million callers must fit in a few tens of megabytes, so each caller is one record in a
// single block (its length, its digit, its ID) and the table holds only where the record
// starts and its hash: 8 bytes a slot, no allocation per caller.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace results {

class CallerVotes {
 public:
  static constexpr std::size_t kMaxCallerIdBytes = 0xFFFF;

  // The digit that `callerId` holds, inserting it with `digit` when it holds none yet;
  // `inserted` tells which. The pointer stays valid until the next call. nullptr only when
  // the block of IDs has reached 4 GiB (some 250 million callers).
  std::uint8_t* FindOrInsert(std::string_view callerId, std::uint8_t digit, bool* inserted);
  std::size_t Size() const { return size_; }

 private:
  struct Slot {
    std::uint32_t record = 0;  // offset of the record in records_ plus one; 0: empty
    std::uint32_t hash = 0;
  };
  static constexpr std::size_t kRecordHeader = 3;  // length (2 bytes), digit

  void Grow();
  bool Holds(const Slot& slot, std::string_view callerId, std::uint32_t hash) const;

  std::vector<Slot> slots_;
  std::vector<char> records_;
  std::size_t size_ = 0;
};

}  // namespace results
