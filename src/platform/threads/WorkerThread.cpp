#include "platform/threads/WorkerThread.h"

#include "platform/threads/MessageWindow.h"

void TWorkerThread::PostLog(std::string text) {
  SendMessageA(GetMainWindow(), WM_LOG_MESSAGE, reinterpret_cast<WPARAM>(text.c_str()), 0);
}

void TWorkerThread::PumpMessage() {
  MSG msg;
  if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return;
  TMessage message{msg.message, msg.wParam, msg.lParam, 0};
  Dispatch(message);
}
