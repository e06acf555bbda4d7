#include "shell/Application.h"

#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <string>

#include "options/Options.h"
#include "platform/tapi/BuiltInLines.h"
#include "shell/About.h"
#include "shell/Display.h"
#include "shell/FrontEnds.h"
#include "shell/Main.h"

TApplication* Application = nullptr;

namespace {

QtMessageHandler qtMessages = nullptr;
const WindowUse* windowUse = &kMainWindowUse;

// Qt ends the process when no platform plugin starts (a display that cannot be reached, a
// platform that is not there), with advice to reinstall; the operator is told what to do.
void ExitWithoutDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) return qtMessages(type, context, text);
  std::fputs(UnusableDisplay(ProcessEnvironment, *windowUse).c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : qt_(argc, argv), title_(QCoreApplication::applicationName()) {
  Q_INIT_RESOURCE(resources);
}

TApplication::~TApplication() {
  while (!forms_.empty()) forms_.pop_back();
}

void TApplication::Initialize() {
  // The forms' font is the Windows "MS Sans Serif"; where it is missing, the nearest
  // sans-serif takes its place at the same size.
  QFont::insertSubstitutions("MS Sans Serif",
                             {"Microsoft Sans Serif", "Liberation Sans", "Arimo", "DejaVu Sans"});
  QApplication::setWindowIcon(QIcon(":/quorvane.png"));
}

void TApplication::SetTitle(const QString& title) {
  title_ = title;
  // The application name, not the display name, which Qt would append to every caption.
  QCoreApplication::setApplicationName(title);
}

void TApplication::Run() {
  if (mainForm_) mainForm_->show();
  QApplication::exec();
}

void TApplication::ShowException(const QString& text) {
  QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok);
  box.exec();
}

int RunForms(int argc, char** argv, const WindowUse& use,
             const std::function<void(TApplication&)>& createForms) {
  if (std::string missing = MissingDisplay(ProcessEnvironment, use); !missing.empty()) {
    std::fputs(missing.c_str(), stderr);
    return 1;
  }
  windowUse = &use;
  qtMessages = qInstallMessageHandler(ExitWithoutDisplay);
  TApplication application(argc, argv);
  qInstallMessageHandler(qtMessages);
  Application = &application;
  try {
    application.Initialize();
    application.SetTitle("Quorvane");
    createForms(application);
    application.Run();
  } catch (const std::exception& error) {
    application.ShowException(QString::fromLocal8Bit(error.what()));
  } catch (...) {
    application.ShowException(QString());
  }
  Application = nullptr;
  return 0;
}

int RunWindowed(int argc, char** argv) {
  return RunForms(argc, argv, kMainWindowUse, [](TApplication& application) {
    tapi::RegisterBuiltInLineProviders();
    application.CreateForm(Form1);
    application.CreateForm(Form2);
    application.CreateForm(Form3);
  });
}
