#pragma once
// Per-thread message queues: PostThreadMessageA appends, PeekMessageA takes without waiting.
#include "platform/BaseTypes.h"

struct MessageWindow;
using HWND = MessageWindow*;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

inline constexpr UINT WM_APP = 0x8000;
inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;

// Appends to the queue of the thread with that identifier. FALSE, and nothing queued, when
// no live thread has it.
BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);

// Looks at the calling thread's own queue only and never waits. hWnd must be null; a range
// of 0..0 takes every number. FALSE when nothing in range is waiting.
BOOL PeekMessageA(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);

// The calling thread's identifier. A thread that is not a TThread gets one, and a queue,
// the first time it asks; both live until that thread ends.
DWORD GetCurrentThreadId();

void Sleep(DWORD dwMilliseconds);
