#pragma once
// The telephone line API: sessions, lines and calls of the in-process telephony service.
#include "platform/BaseTypes.h"

using HLINEAPP = DWORD;
using HLINE = DWORD;
using HCALL = DWORD;

// Results. 0 is success; errors have the top bit set.
inline constexpr LONG LineError(DWORD code) { return static_cast<LONG>(code); }
inline constexpr LONG LINEERR_INVALAPPHANDLE = LineError(0x80000014);
inline constexpr LONG LINEERR_OPERATIONFAILED = LineError(0x80000048);
inline constexpr LONG LINEERR_BADDEVICEID = LineError(0x80000102);
inline constexpr LONG LINEERR_INCOMPATIBLEAPIVERSION = LineError(0x80000103);
inline constexpr LONG LINEERR_INUSE = LineError(0x80000104);  // the line has an owner already
inline constexpr LONG LINEERR_INVALLINEHANDLE = LineError(0x80000105);
inline constexpr LONG LINEERR_INVALCALLHANDLE = LineError(0x80000106);
inline constexpr LONG LINEERR_INVALCALLSTATE = LineError(0x80000107);
inline constexpr LONG LINEERR_INVALPOINTER = LineError(0x80000108);
inline constexpr LONG LINEERR_STRUCTURETOOSMALL = LineError(0x80000109);
inline constexpr LONG LINEERR_INVALPARAM = LineError(0x8000010A);
inline constexpr LONG LINEERR_NODEVICE = LineError(0x8000010B);  // the line cannot be opened
inline constexpr LONG LINEERR_INVALMEDIAMODE = LineError(0x8000010C);
inline constexpr LONG LINEERR_INVALPRIVILEGE = LineError(0x8000010D);
inline constexpr LONG LINEERR_INVALDEVICECLASS = LineError(0x8000010E);
inline constexpr LONG LINEERR_INIFILECORRUPT = LineError(0x8000010F);  // lines.ini unreadable

inline constexpr DWORD TAPI_CURRENT_VERSION = 0x00020002;

// Line messages (dwMessageID).
inline constexpr DWORD LINE_CALLSTATE = 2;
inline constexpr DWORD LINE_CLOSE = 3;
inline constexpr DWORD LINE_LINEDEVSTATE = 8;
inline constexpr DWORD LINE_MONITORDIGITS = 9;
inline constexpr DWORD LINE_REPLY = 12;
inline constexpr DWORD LINE_APPNEWCALL = 23;

inline constexpr DWORD LINECALLSTATE_IDLE = 0x00000001;
inline constexpr DWORD LINECALLSTATE_OFFERING = 0x00000002;
inline constexpr DWORD LINECALLSTATE_CONNECTED = 0x00000100;
inline constexpr DWORD LINECALLSTATE_DISCONNECTED = 0x00004000;

inline constexpr DWORD LINEDEVSTATE_RINGING = 0x00000002;
inline constexpr DWORD LINEDEVSTATE_DISCONNECTED = 0x00000008;
inline constexpr DWORD LINEDEVSTATE_OPEN = 0x00000200;
inline constexpr DWORD LINEDEVSTATE_CLOSE = 0x00000400;

inline constexpr DWORD LINECALLPRIVILEGE_NONE = 0x00000001;
inline constexpr DWORD LINECALLPRIVILEGE_MONITOR = 0x00000002;
inline constexpr DWORD LINECALLPRIVILEGE_OWNER = 0x00000004;

inline constexpr DWORD LINEMEDIAMODE_INTERACTIVEVOICE = 0x00000004;
inline constexpr DWORD LINEMEDIAMODE_AUTOMATEDVOICE = 0x00000008;
inline constexpr DWORD LINEMEDIAMODE_DATAMODEM = 0x00000010;

inline constexpr DWORD LINEDIGITMODE_DTMF = 0x00000002;
inline constexpr DWORD LINECALLSELECT_CALL = 0x00000004;
inline constexpr DWORD LINEINITIALIZEEXOPTION_USEEVENT = 0x00000002;
inline constexpr DWORD STRINGFORMAT_ASCII = 0x00000001;
inline constexpr DWORD STRINGFORMAT_BINARY = 0x00000004;

struct LINEMESSAGE {
  DWORD hDevice;
  DWORD dwMessageID;
  DWORD dwCallbackInstance;
  DWORD dwParam1;
  DWORD dwParam2;
  DWORD dwParam3;
};
static_assert(sizeof(LINEMESSAGE) == 24);

struct LINEINITIALIZEEXPARAMS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwOptions;
  DWORD hEvent;
  DWORD dwCompletionKey;
};
static_assert(sizeof(LINEINITIALIZEEXPARAMS) == 24);

struct LINEEXTENSIONID {
  DWORD dwExtensionID0, dwExtensionID1, dwExtensionID2, dwExtensionID3;
};

// Variable-size records: the caller sets dwTotalSize; the service writes nothing past it,
// sets dwNeededSize to what a full answer needs and dwUsedSize to what it wrote. Texts and
// values lie behind the fixed part, at offsets from the record's start.
struct VARSTRING {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwStringFormat;
  DWORD dwStringSize;
  DWORD dwStringOffset;
};
static_assert(sizeof(VARSTRING) == 24);

struct LINECALLINFO {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  HLINE hLine;
  DWORD dwLineDeviceID;
  DWORD dwAddressID;
  DWORD dwMediaMode;
  DWORD dwCallStates;
  DWORD dwCallerIDFlags;
  DWORD dwCallerIDSize;
  DWORD dwCallerIDOffset;
  DWORD dwCallerIDNameSize;
  DWORD dwCallerIDNameOffset;
  DWORD dwReserved[68];
};
static_assert(sizeof(LINECALLINFO) == 324);

struct LINEDEVCAPS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwProviderInfoSize;
  DWORD dwProviderInfoOffset;
  DWORD dwLineNameSize;
  DWORD dwLineNameOffset;
  DWORD dwPermanentLineID;
  DWORD dwStringFormat;
  DWORD dwNumAddresses;
  DWORD dwMaxNumActiveCalls;
  DWORD dwMediaModes;
  DWORD dwReserved[55];
};
static_assert(sizeof(LINEDEVCAPS) == 268);

struct LINECALLPARAMS;

LONG lineInitializeExA(HLINEAPP* lphLineApp, void* hInstance, void* lpfnCallback,
                       const char* lpszFriendlyAppName, DWORD* lpdwNumDevs, DWORD* lpdwAPIVersion,
                       LINEINITIALIZEEXPARAMS* lpLineInitializeExParams);
LONG lineShutdown(HLINEAPP hLineApp);
LONG lineNegotiateAPIVersion(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPILowVersion,
                             DWORD dwAPIHighVersion, DWORD* lpdwAPIVersion,
                             LINEEXTENSIONID* lpExtensionID);
LONG lineGetDevCapsA(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtVersion,
                     LINEDEVCAPS* lpLineDevCaps);
LONG lineOpenA(HLINEAPP hLineApp, DWORD dwDeviceID, HLINE* lphLine, DWORD dwAPIVersion,
               DWORD dwExtVersion, DWORD_PTR dwCallbackInstance, DWORD dwPrivileges,
               DWORD dwMediaModes, const LINECALLPARAMS* lpCallParams);
LONG lineClose(HLINE hLine);
LONG lineSetStatusMessages(HLINE hLine, DWORD dwLineStates, DWORD dwAddressStates);
// dwTimeout 0: returns at once, LINEERR_OPERATIONFAILED when nothing is waiting.
LONG lineGetMessage(HLINEAPP hLineApp, LINEMESSAGE* lpMessage, DWORD dwTimeout);
LONG lineAnswer(HCALL hCall, const char* lpsUserUserInfo, DWORD dwSize);
LONG lineDrop(HCALL hCall, const char* lpsUserUserInfo, DWORD dwSize);
// Refused with LINEERR_INVALCALLSTATE while the call is not idle.
LONG lineDeallocateCall(HCALL hCall);
LONG lineMonitorDigits(HCALL hCall, DWORD dwDigitModes);
LONG lineGetCallInfoA(HCALL hCall, LINECALLINFO* lpCallInfo);
// With LINECALLSELECT_CALL and "wave/out": the call's wave output device identifier, a
// 32-bit value at dwStringOffset.
LONG lineGetIDA(HLINE hLine, DWORD dwAddressID, HCALL hCall, DWORD dwSelect, VARSTRING* lpDeviceID,
                const char* lpszDeviceClass);
