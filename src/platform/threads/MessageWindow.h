#pragma once
// Windows that other threads send to synchronously. The thread that creates a window owns
// it and serves the sends waiting for it whenever its event loop runs.
#include <functional>

#include "platform/threads/ThreadMessages.h"

using WindowProcedure = std::function<LRESULT(UINT Msg, WPARAM wParam, LPARAM lParam)>;
// Called from the sending thread when a send starts waiting; it must make the owner's event
// loop call ServeSentMessages soon, and must not block.
using WakeOwner = std::function<void()>;

HWND CreateMessageWindow(WindowProcedure procedure, WakeOwner wake);
// Owner thread only: runs the procedure for every send waiting now, in arrival order.
void ServeSentMessages(HWND hWnd);
// Owner thread only. Waiting and later sends return 0 at once and deliver nothing; once it
// has returned, the window's procedure and wake are never called again. It waits for a
// wake under way, so the owner must not hold a lock that its wake takes.
void DestroyMessageWindow(HWND hWnd);

// Returns once the owner has run the window's procedure for the message, with its result;
// from the owner's own thread the procedure runs at once. 0, undelivered, for a window that
// does not exist or has gone.
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// The application's main window, looked up at each use; null when there is none.
void SetMainWindow(HWND hWnd);
HWND GetMainWindow();
