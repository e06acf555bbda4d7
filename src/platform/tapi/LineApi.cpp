// The line API: argument checks, then the telephony service.
#include <strings.h>

#include "platform/tapi/Tapi.h"
#include "platform/tapi/TelephonyService.h"

using tapi::TelephonyService;

LONG lineInitializeExA(HLINEAPP* lphLineApp, void* /*hInstance*/, void* /*lpfnCallback*/,
                       const char* /*lpszFriendlyAppName*/, DWORD* lpdwNumDevs,
                       DWORD* lpdwAPIVersion, LINEINITIALIZEEXPARAMS* lpLineInitializeExParams) {
  if (lphLineApp == nullptr || lpdwNumDevs == nullptr || lpdwAPIVersion == nullptr ||
      lpLineInitializeExParams == nullptr) {
    return LINEERR_INVALPOINTER;
  }
  LINEINITIALIZEEXPARAMS& params = *lpLineInitializeExParams;
  if (params.dwTotalSize < sizeof(LINEINITIALIZEEXPARAMS)) return LINEERR_STRUCTURETOOSMALL;
  // Messages are taken with lineGetMessage; there is no window or completion port to use.
  if (params.dwOptions != LINEINITIALIZEEXOPTION_USEEVENT) return LINEERR_INVALPARAM;
  if (*lpdwAPIVersion < 0x00020000) return LINEERR_INCOMPATIBLEAPIVERSION;
  HLINEAPP app = 0;
  DWORD devices = 0;
  if (LONG result = TelephonyService::Instance().Initialize(&devices, &app)) return result;
  params.dwNeededSize = sizeof(LINEINITIALIZEEXPARAMS);
  params.dwUsedSize = sizeof(LINEINITIALIZEEXPARAMS);
  params.hEvent = 0;  // nothing to wait on: lineGetMessage itself can wait
  *lphLineApp = app;
  *lpdwNumDevs = devices;
  *lpdwAPIVersion = TAPI_CURRENT_VERSION;
  return 0;
}

LONG lineShutdown(HLINEAPP hLineApp) { return TelephonyService::Instance().Shutdown(hLineApp); }

LONG lineNegotiateAPIVersion(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPILowVersion,
                             DWORD dwAPIHighVersion, DWORD* lpdwAPIVersion,
                             LINEEXTENSIONID* lpExtensionID) {
  if (lpdwAPIVersion == nullptr || lpExtensionID == nullptr) return LINEERR_INVALPOINTER;
  LONG result = TelephonyService::Instance().NegotiateVersion(hLineApp, dwDeviceID, dwAPILowVersion,
                                                              dwAPIHighVersion, lpdwAPIVersion);
  if (result == 0) *lpExtensionID = LINEEXTENSIONID{};  // no provider has extensions
  return result;
}

LONG lineGetDevCapsA(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPIVersion,
                     DWORD /*dwExtVersion*/, LINEDEVCAPS* lpLineDevCaps) {
  if (lpLineDevCaps == nullptr) return LINEERR_INVALPOINTER;
  return TelephonyService::Instance().GetDevCaps(hLineApp, dwDeviceID, dwAPIVersion, lpLineDevCaps);
}

LONG lineOpenA(HLINEAPP hLineApp, DWORD dwDeviceID, HLINE* lphLine, DWORD dwAPIVersion,
               DWORD /*dwExtVersion*/, DWORD_PTR dwCallbackInstance, DWORD dwPrivileges,
               DWORD dwMediaModes, const LINECALLPARAMS* /*lpCallParams*/) {
  if (lphLine == nullptr) return LINEERR_INVALPOINTER;
  // LINEMESSAGE has 32 bits for it.
  DWORD instance = static_cast<DWORD>(dwCallbackInstance);
  return TelephonyService::Instance().Open(hLineApp, dwDeviceID, dwAPIVersion, instance,
                                           dwPrivileges, dwMediaModes, lphLine);
}

LONG lineClose(HLINE hLine) { return TelephonyService::Instance().Close(hLine); }

LONG lineSetStatusMessages(HLINE hLine, DWORD dwLineStates, DWORD /*dwAddressStates*/) {
  return TelephonyService::Instance().SetStatusMessages(hLine, dwLineStates);
}

LONG lineGetMessage(HLINEAPP hLineApp, LINEMESSAGE* lpMessage, DWORD dwTimeout) {
  if (lpMessage == nullptr) return LINEERR_INVALPOINTER;
  return TelephonyService::Instance().GetMessage(hLineApp, lpMessage, dwTimeout);
}

LONG lineAnswer(HCALL hCall, const char* /*lpsUserUserInfo*/, DWORD /*dwSize*/) {
  return TelephonyService::Instance().Answer(hCall);
}

LONG lineDrop(HCALL hCall, const char* /*lpsUserUserInfo*/, DWORD /*dwSize*/) {
  return TelephonyService::Instance().Drop(hCall);
}

LONG lineDeallocateCall(HCALL hCall) { return TelephonyService::Instance().Deallocate(hCall); }

LONG lineMonitorDigits(HCALL hCall, DWORD dwDigitModes) {
  return TelephonyService::Instance().MonitorDigits(hCall, dwDigitModes);
}

LONG lineGetCallInfoA(HCALL hCall, LINECALLINFO* lpCallInfo) {
  if (lpCallInfo == nullptr) return LINEERR_INVALPOINTER;
  return TelephonyService::Instance().GetCallInfo(hCall, lpCallInfo);
}

LONG lineGetIDA(HLINE /*hLine*/, DWORD /*dwAddressID*/, HCALL hCall, DWORD dwSelect,
                VARSTRING* lpDeviceID, const char* lpszDeviceClass) {
  if (lpDeviceID == nullptr || lpszDeviceClass == nullptr) return LINEERR_INVALPOINTER;
  // Only calls have a device of their own here: the wave output that carries their audio.
  if (dwSelect != LINECALLSELECT_CALL) return LINEERR_INVALPARAM;
  if (::strcasecmp(lpszDeviceClass, "wave/out") != 0) return LINEERR_INVALDEVICECLASS;
  return TelephonyService::Instance().GetWaveOutId(hCall, lpDeviceID);
}
