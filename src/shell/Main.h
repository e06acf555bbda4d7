#pragma once
// The main window: menu, toolbar and the activity log that the workers write to.
#include <QMainWindow>
#include <memory>
#include <vector>

#include "platform/threads/MessageWindow.h"
#include "platform/threads/TThread.h"

class QCloseEvent;
class SendWaker;
class TeleProcessor;
namespace Ui {
class TForm1;
}

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // WM_LOG_MESSAGE appends its text to the log; other numbers have no handling here.
  void Dispatch(TMessage& Message);

 protected:
  // Stops the monitors and waits for them, still appending their log lines.
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void Exit1Click();
  void ToolButton6Click();
  void About1Click();
  void Options1Click();
  void Activate1Click();
  void Deactivate1Click();

  void AppendLogLine(const char* text);
  void StopMonitors();

  std::unique_ptr<Ui::TForm1> ui_;
  // The handle workers send their log lines to, and what wakes this thread to serve them.
  HWND window_ = nullptr;
  std::shared_ptr<SendWaker> waker_;
  // Every monitor this window started whose thread may still run; the last is
  // ActiveProcessor.
  std::vector<std::unique_ptr<TeleProcessor>> monitors_;
};

// The main window, created first at start-up.
extern TForm1* Form1;
// The line monitor of the latest Activate; null before the first.
extern TeleProcessor* ActiveProcessor;
