#pragma once
// Filling the variable-size records: the fixed part, then the texts and values behind it
// when dwTotalSize leaves room for all of them. Nothing is written past dwTotalSize;
// dwNeededSize always says what the full answer takes. The caller has checked that
// dwTotalSize covers the fixed part.
#include <string>

#include "platform/tapi/LineProvider.h"
#include "platform/tapi/Tapi.h"

namespace tapi {

void FillDevCaps(LINEDEVCAPS* record, const LineCapabilities& capabilities, DWORD permanentId);

struct CallFacts {
  HLINE line;
  DWORD deviceId;
};
void FillCallInfo(LINECALLINFO* record, const CallFacts& facts, const std::string& callerId);

// The device identifier as a 4-byte binary string.
void FillDeviceId(VARSTRING* record, DWORD deviceId);

}  // namespace tapi
