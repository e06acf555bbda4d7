#pragma once
// The private messages that travel between the main window and the two workers.
#include "platform/threads/ThreadMessages.h"

inline constexpr UINT WM_LOG_MESSAGE = WM_APP + 400;  // 0x8190, sent to the main window
inline constexpr UINT WM_STOP_WAVE = WM_APP + 404;    // 0x8194, posted to the player
inline constexpr UINT WM_PLAY_NEXT = WM_APP + 405;    // 0x8195, posted to the player
inline constexpr UINT WM_CLOSE_CALL = WM_APP + 406;   // 0x8196, posted to the line monitor
