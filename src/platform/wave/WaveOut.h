#pragma once
// Waveform output: open a device, queue blocks to it, get each block back with WOM_DONE.
#include "platform/BaseTypes.h"

using MMRESULT = UINT;
struct WaveOutHandle;
using HWAVEOUT = WaveOutHandle*;

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

struct WAVEHDR {
  char* lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  DWORD_PTR reserved;
};

inline constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);

inline constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
inline constexpr DWORD WAVE_MAPPED = 0x00000004;

inline constexpr UINT WOM_OPEN = 0x3BB;
inline constexpr UINT WOM_CLOSE = 0x3BC;
inline constexpr UINT WOM_DONE = 0x3BD;

inline constexpr DWORD WHDR_DONE = 0x00000001;
inline constexpr DWORD WHDR_PREPARED = 0x00000002;
inline constexpr DWORD WHDR_INQUEUE = 0x00000010;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
// Failures of the waveOut layer; any result other than MMSYSERR_NOERROR is one of these.
inline constexpr MMRESULT WAVEOUT_ERR_BADDEVICEID = 2;    // no device with that identifier
inline constexpr MMRESULT WAVEOUT_ERR_INVALHANDLE = 5;    // not an open device (or closed)
inline constexpr MMRESULT WAVEOUT_ERR_NOTSUPPORTED = 8;   // the device has no such control
inline constexpr MMRESULT WAVEOUT_ERR_INVALFLAG = 10;     // open flags this layer does not know
inline constexpr MMRESULT WAVEOUT_ERR_INVALPARAM = 11;    // null record, or a record size wrong
inline constexpr MMRESULT WAVEOUT_ERR_WRONGCONTEXT = 12;  // called from the notice callback
inline constexpr MMRESULT WAVEOUT_ERR_BADFORMAT = 32;     // a format the device cannot play
inline constexpr MMRESULT WAVEOUT_ERR_STILLPLAYING = 33;  // the header or device is still queued
inline constexpr MMRESULT WAVEOUT_ERR_UNPREPARED = 34;    // the header was not prepared

// The notice callback, called on the device's own thread, never inside a waveOut call. It
// must not call back into the waveOut layer (WAVEOUT_ERR_WRONGCONTEXT) and must not wait for a
// thread that may be inside a waveOut call. dwParam1 of WOM_DONE is the returned WAVEHDR.
using WaveOutCallback = void (*)(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                                 DWORD_PTR dwParam2);

MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume);
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutReset(HWAVEOUT hwo);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutClose(HWAVEOUT hwo);
