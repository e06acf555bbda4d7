#pragma once
// Reads a RIFF WAVE file whole: its format record and its sample bytes.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/BaseTypes.h"

struct WaveData {
  // The "fmt " chunk's data, zero-filled to at least a whole WAVEFORMATEX and to the extra
  // bytes its cbSize announces, so the record can be read as far as it says it reaches.
  std::vector<BYTE> Format;
  std::vector<BYTE> Samples;  // the "data" chunk's data
  DWORD DataLength = 0;       // Samples.size(), never 0
};

// Nothing, and the file closed, when it cannot be opened, holds no RIFF form "WAVE" with a
// "fmt " chunk and, behind it, a "data" chunk that is not empty, or when any chunk on the
// way claims more bytes than its parent or the file holds; `why` then says which, in words
// for an operator.
std::optional<WaveData> LoadWaveFile(const std::string& fileName, std::string* why = nullptr);

// The same, from a file the caller has opened for binary reading and closes itself.
std::optional<WaveData> ReadWaveFile(std::FILE* file, std::string* why = nullptr);
