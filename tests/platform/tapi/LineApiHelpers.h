#pragma once
// Short forms of the line API calls the tests make again and again.
#include <vector>

#include "platform/tapi/Tapi.h"

namespace tapi::test {

inline LONG Initialize(HLINEAPP* app, DWORD* devices = nullptr) {
  DWORD count = 0, version = TAPI_CURRENT_VERSION;
  LINEINITIALIZEEXPARAMS params{};
  params.dwTotalSize = sizeof params;
  params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  LONG result = lineInitializeExA(app, nullptr, nullptr, "test", &count, &version, &params);
  if (devices != nullptr) *devices = count;
  return result;
}

inline LONG Open(HLINEAPP app, DWORD device, HLINE* line,
                 DWORD mediaModes = LINEMEDIAMODE_AUTOMATEDVOICE) {
  return lineOpenA(app, device, line, TAPI_CURRENT_VERSION, 0, 0, LINECALLPRIVILEGE_OWNER,
                   mediaModes, nullptr);
}

// Every message waiting now, oldest first.
inline std::vector<LINEMESSAGE> Drain(HLINEAPP app) {
  std::vector<LINEMESSAGE> messages;
  LINEMESSAGE message;
  while (lineGetMessage(app, &message, 0) == 0) messages.push_back(message);
  return messages;
}

}  // namespace tapi::test
