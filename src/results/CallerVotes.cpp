#include "results/CallerVotes.h"

#include <cstring>
#include <functional>

namespace results {

namespace {

constexpr std::size_t kFirstSlots = 1024;  // a power of two, as every later size

std::uint32_t HashOf(std::string_view callerId) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(callerId));
}

}  // namespace

std::size_t CallerVotes::Probe(std::string_view callerId, std::uint32_t hash) const {
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.used) return i;
    if (slot.hash == hash && slot.length == callerId.size() &&
        std::memcmp(ids_.data() + slot.offset, callerId.data(), callerId.size()) == 0) {
      return i;
    }
  }
}

std::uint8_t& CallerVotes::FindOrInsert(std::string_view callerId, std::uint8_t digit,
                                        bool* inserted) {
  // Kept under seven tenths full, so a probe ends after a few slots.
  if (slots_.empty() || (size_ + 1) * 10 > slots_.size() * 7) Grow();
  std::uint32_t hash = HashOf(callerId);
  Slot& slot = slots_[Probe(callerId, hash)];
  *inserted = !slot.used;
  if (!slot.used) {
    slot.used = true;
    slot.hash = hash;
    slot.length = static_cast<std::uint16_t>(callerId.size());
    slot.offset = ids_.size();
    slot.digit = digit;
    ids_.insert(ids_.end(), callerId.begin(), callerId.end());
    ++size_;
  }
  return slot.digit;
}

void CallerVotes::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.resize(old.empty() ? kFirstSlots : old.size() * 2);
  std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.used) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].used) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void CallerVotes::Clear() {
  std::vector<Slot>().swap(slots_);
  std::vector<char>().swap(ids_);
  size_ = 0;
}

}  // namespace results
