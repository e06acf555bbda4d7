#pragma once
// How a prompt's sample bytes fall into the blocks the player queues one at a time. Block
// boundaries ignore the format's frames: 55,120 is a multiple of 16, so they fall between
// PCM frames of 1, 2, 4, 8 or 16 bytes, and the output layer joins any other split frame.
#include "platform/BaseTypes.h"

inline constexpr DWORD kPromptBlockSize = 55120;

constexpr DWORD PromptBlockCount(DWORD dataLength) {
  return dataLength / kPromptBlockSize + (dataLength % kPromptBlockSize != 0 ? 1 : 0);
}

// Block `index` of a prompt of `dataLength` bytes starts at index * kPromptBlockSize.
constexpr DWORD PromptBlockLength(DWORD index, DWORD dataLength) {
  DWORD count = PromptBlockCount(dataLength);
  return index + 1 < count ? kPromptBlockSize : dataLength - (count - 1) * kPromptBlockSize;
}
