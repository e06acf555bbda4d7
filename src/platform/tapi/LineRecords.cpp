#include "platform/tapi/LineRecords.h"

#include <cstring>
#include <vector>

namespace tapi {
namespace {

// One piece of the variable part and the two fields that locate it.
struct Piece {
  const void* data;
  DWORD size;
  DWORD* sizeField;
  DWORD* offsetField;
};

// Clears the fixed part (keeping dwTotalSize) and places every piece behind it, all or none.
template <typename Record>
void Fill(Record* record, const std::vector<Piece>& pieces) {
  const DWORD total = record->dwTotalSize;
  char* base = reinterpret_cast<char*>(record);
  std::memset(base + sizeof(DWORD), 0, sizeof(Record) - sizeof(DWORD));
  DWORD needed = sizeof(Record);
  for (const Piece& piece : pieces) needed += piece.size;
  record->dwNeededSize = needed;
  record->dwUsedSize = sizeof(Record);
  if (needed > total) return;
  DWORD offset = sizeof(Record);
  for (const Piece& piece : pieces) {
    if (piece.size == 0) continue;
    std::memcpy(base + offset, piece.data, piece.size);
    *piece.sizeField = piece.size;
    *piece.offsetField = offset;
    offset += piece.size;
  }
  record->dwUsedSize = offset;
}

// A text with its terminating NUL; the empty text takes no room at all.
DWORD TextSize(const std::string& text) {
  return text.empty() ? 0 : static_cast<DWORD>(text.size() + 1);
}

}  // namespace

void FillDevCaps(LINEDEVCAPS* record, const LineCapabilities& capabilities, DWORD permanentId) {
  // The pointers go into fields Fill clears first, so they are set up after it in two steps.
  DWORD providerSize = 0, providerOffset = 0, nameSize = 0, nameOffset = 0;
  Fill(record,
       {{capabilities.providerInfo.c_str(), TextSize(capabilities.providerInfo), &providerSize,
         &providerOffset},
        {capabilities.lineName.c_str(), TextSize(capabilities.lineName), &nameSize, &nameOffset}});
  record->dwProviderInfoSize = providerSize;
  record->dwProviderInfoOffset = providerOffset;
  record->dwLineNameSize = nameSize;
  record->dwLineNameOffset = nameOffset;
  record->dwPermanentLineID = permanentId;
  record->dwStringFormat = STRINGFORMAT_ASCII;
  record->dwNumAddresses = 1;
  record->dwMaxNumActiveCalls = 1;
  record->dwMediaModes = capabilities.mediaModes;
}

void FillCallInfo(LINECALLINFO* record, const CallFacts& facts, const std::string& callerId) {
  DWORD idSize = 0, idOffset = 0;
  Fill(record, {{callerId.c_str(), TextSize(callerId), &idSize, &idOffset}});
  record->dwCallerIDSize = idSize;
  record->dwCallerIDOffset = idOffset;
  record->hLine = facts.line;
  record->dwLineDeviceID = facts.deviceId;
  record->dwMediaMode = LINEMEDIAMODE_AUTOMATEDVOICE;
  record->dwCallStates = LINECALLSTATE_IDLE | LINECALLSTATE_OFFERING | LINECALLSTATE_CONNECTED |
                         LINECALLSTATE_DISCONNECTED;
}

void FillDeviceId(VARSTRING* record, DWORD deviceId) {
  DWORD size = 0, offset = 0;
  Fill(record, {{&deviceId, sizeof deviceId, &size, &offset}});
  record->dwStringFormat = STRINGFORMAT_BINARY;
  record->dwStringSize = size;
  record->dwStringOffset = offset;
}

}  // namespace tapi
