// The generated form first: its setupUi names its argument as shell/Main.h names the global.
#include "ui_Main.h"

#include "shell/Main.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMetaObject>
#include <QStatusBar>
#include <algorithm>
#include <chrono>
#include <mutex>

#include "options/Options.h"
#include "platform/threads/WorkerMessages.h"
#include "settings/SettingsFile.h"
#include "shell/About.h"
#include "shell/Application.h"
#include "telephony/Processor.h"

TForm1* Form1 = nullptr;
TeleProcessor* ActiveProcessor = nullptr;

// A sending worker asks the UI thread to serve its send; once the window has gone the
// request goes nowhere, since the worker may ask while the window is being destroyed.
class SendWaker {
 public:
  explicit SendWaker(TForm1* form) : form_(form) {}
  void Attach(HWND window) {
    std::lock_guard lock(mutex_);
    window_ = window;
  }
  void Wake() {
    std::lock_guard lock(mutex_);
    if (!form_) return;
    HWND window = window_;
    QMetaObject::invokeMethod(
        form_, [window] { ServeSentMessages(window); }, Qt::QueuedConnection);
  }
  void Detach() {
    std::lock_guard lock(mutex_);
    form_ = nullptr;
  }

 private:
  std::mutex mutex_;
  TForm1* form_;
  HWND window_ = nullptr;
};

namespace {

template <class Sender, class Signal>
void Bind(TForm1* form, Sender* sender, Signal signal, void (TForm1::*handler)()) {
  QObject::connect(sender, signal, form,
                   [form, handler] { RunGuarded([&] { (form->*handler)(); }); });
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent), ui_(std::make_unique<Ui::TForm1>()) {
  Q_INIT_RESOURCE(resources);
  ui_->setupUi(this);
  ui_->N2->setSeparator(true);
  ui_->N1->setSeparator(true);
  for (int panel = 0; panel < 2; ++panel) {
    auto* label = new QLabel(ui_->StatusBar1);
    label->setFixedWidth(50);
    ui_->StatusBar1->addWidget(label);
  }
  // The designed position and client area (the log 427 x 154), never centred.
  move(192, 121);
  resize(427, ui_->MainMenu1->sizeHint().height() + ui_->ToolBar1->maximumHeight() + 154 +
                  ui_->StatusBar1->maximumHeight());

  Bind(this, ui_->Activate1, &QAction::triggered, &TForm1::Activate1Click);
  Bind(this, ui_->ToolButton1, &QToolButton::clicked, &TForm1::Activate1Click);
  Bind(this, ui_->Deactivate1, &QAction::triggered, &TForm1::Deactivate1Click);
  Bind(this, ui_->ToolButton2, &QToolButton::clicked, &TForm1::Deactivate1Click);
  Bind(this, ui_->Exit1, &QAction::triggered, &TForm1::Exit1Click);
  Bind(this, ui_->ToolButton6, &QToolButton::clicked, &TForm1::ToolButton6Click);
  Bind(this, ui_->About1, &QAction::triggered, &TForm1::About1Click);
  Bind(this, ui_->Options1, &QAction::triggered, &TForm1::Options1Click);
  Bind(this, ui_->ToolButton4, &QToolButton::clicked, &TForm1::Options1Click);

  waker_ = std::make_shared<SendWaker>(this);
  window_ = CreateMessageWindow(
      [this](UINT msg, WPARAM wParam, LPARAM lParam) {
        TMessage message{msg, wParam, lParam, 0};
        Dispatch(message);
        return message.Result;
      },
      [waker = waker_] { waker->Wake(); });
  waker_->Attach(window_);
  SetMainWindow(window_);

  FormCreate();
}

TForm1::~TForm1() {
  for (auto& monitor : monitors_) monitor->RequestStop();
  // From here on a worker's send returns at once and appends nothing, so the monitors
  // released below finish their closing steps without this window.
  DestroyMessageWindow(window_);
  waker_->Detach();
  for (auto& monitor : monitors_) {
    // Its thread still runs on the object: it must end before the object goes.
    monitor->WaitFor();
    if (monitor.get() == ActiveProcessor) ActiveProcessor = nullptr;
  }
  monitors_.clear();
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::Dispatch(TMessage& Message) {
  if (Message.Msg == WM_LOG_MESSAGE) {
    AppendLogLine(reinterpret_cast<const char*>(Message.WParam));
  }
}

void TForm1::AppendLogLine(const char* text) {
  ui_->log->AppendLine(QString::fromLocal8Bit(text ? text : ""));
}

void TForm1::closeEvent(QCloseEvent* event) {
  StopMonitors();
  QMainWindow::closeEvent(event);
}

void TForm1::StopMonitors() {
  for (auto& monitor : monitors_) monitor->RequestStop();
  // A monitor's last step sends a log line and waits for it, so this thread serves sends
  // while it waits. A line that will not let go within the bound is left to the destructor.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto running = [this] {
    return std::any_of(monitors_.begin(), monitors_.end(),
                       [](const auto& monitor) { return !monitor->Finished(); });
  };
  while (running() && std::chrono::steady_clock::now() < deadline) {
    ServeSentMessages(window_);
    Sleep(5);
  }
  ServeSentMessages(window_);
}

void TForm1::FormCreate() { WriteFirstStartDefaults(SettingsFilePath(), ExecutableFolder()); }

void TForm1::Exit1Click() { close(); }

void TForm1::ToolButton6Click() { close(); }

void TForm1::Activate1Click() {
  // Monitors that have ended are of no more use; one still closing is left to finish.
  std::erase_if(monitors_, [](const auto& monitor) {
    return monitor->Finished() && monitor.get() != ActiveProcessor;
  });
  TeleProcessor* previous = ActiveProcessor;
  monitors_.push_back(std::make_unique<TeleProcessor>());
  ActiveProcessor = monitors_.back().get();
  try {
    ActiveProcessor->Resume();
  } catch (...) {
    // No thread: the window stays idle, as if Activate had not been chosen.
    monitors_.pop_back();
    ActiveProcessor = previous;
    throw;
  }
  ui_->Activate1->setEnabled(false);
  ui_->Deactivate1->setEnabled(true);
  ui_->ToolButton1->setEnabled(false);
  ui_->ToolButton2->setEnabled(true);
}

void TForm1::Deactivate1Click() {
  if (ActiveProcessor) ActiveProcessor->RequestStop();
  ui_->Activate1->setEnabled(true);
  ui_->Deactivate1->setEnabled(false);
  ui_->ToolButton1->setEnabled(true);
  ui_->ToolButton2->setEnabled(false);
}

void TForm1::About1Click() {
  Application->CreateForm(Form2);
  Form2->exec();
}

void TForm1::Options1Click() {
  Application->CreateForm(Form3);
  Form3->exec();
}
