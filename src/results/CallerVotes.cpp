#include "results/CallerVotes.h"

#include <cstring>
#include <functional>
#include <limits>

namespace results {

namespace {

constexpr std::size_t kFirstSlots = 1024;  // a power of two, as every later size

std::uint32_t HashOf(std::string_view callerId) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(callerId));
}

}  // namespace

bool CallerVotes::Holds(const Slot& slot, std::string_view callerId, std::uint32_t hash) const {
  if (slot.hash != hash) return false;
  const char* record = records_.data() + slot.record - 1;
  std::size_t length = static_cast<unsigned char>(record[0]) |
                       static_cast<std::size_t>(static_cast<unsigned char>(record[1])) << 8;
  return length == callerId.size() &&
         std::memcmp(record + kRecordHeader, callerId.data(), length) == 0;
}

std::uint8_t* CallerVotes::FindOrInsert(std::string_view callerId, std::uint8_t digit,
                                        bool* inserted) {
  // Kept under seven tenths full, so a probe ends after a few slots.
  if (slots_.empty() || (size_ + 1) * 10 > slots_.size() * 7) Grow();
  std::uint32_t hash = HashOf(callerId);
  std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  for (; slots_[i].record != 0; i = (i + 1) & mask) {
    if (Holds(slots_[i], callerId, hash)) {
      *inserted = false;
      return reinterpret_cast<std::uint8_t*>(records_.data() + slots_[i].record - 1 + 2);
    }
  }
  std::size_t offset = records_.size();
  if (offset + kRecordHeader + callerId.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return nullptr;
  }
  records_.push_back(static_cast<char>(callerId.size() & 0xFF));
  records_.push_back(static_cast<char>(callerId.size() >> 8));
  records_.push_back(static_cast<char>(digit));
  records_.insert(records_.end(), callerId.begin(), callerId.end());
  slots_[i] = {static_cast<std::uint32_t>(offset + 1), hash};
  ++size_;
  *inserted = true;
  return reinterpret_cast<std::uint8_t*>(records_.data() + offset + 2);
}

void CallerVotes::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.resize(old.empty() ? kFirstSlots : old.size() * 2);
  std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.record == 0) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].record != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace results
