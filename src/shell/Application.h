#pragma once
// The application object: it owns every form it creates, runs the UI message loop and shows
// the exceptions that escape start-up or a handler.
#include <QApplication>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

struct WindowUse;

class TApplication {
 public:
  TApplication(int& argc, char** argv);
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  // Destroys its forms, the newest first.
  ~TApplication();

  void Initialize();
  // Names the task-bar entry and captions the error boxes; the executable's name until set.
  void SetTitle(const QString& title);
  const QString& Title() const { return title_; }

  // A new form owned by the application; the first one created is the main form.
  template <class Form>
  void CreateForm(Form*& reference) {
    auto form = std::make_unique<Form>();
    reference = form.get();
    if (!mainForm_) mainForm_ = reference;
    forms_.push_back(std::move(form));
  }
  QWidget* MainForm() const { return mainForm_; }

  // Shows the main form and processes messages until it has closed.
  void Run();

  // A stop box with the text, the title as caption and an OK button.
  void ShowException(const QString& text);

 private:
  QApplication qt_;
  QString title_;
  QWidget* mainForm_ = nullptr;
  std::vector<std::unique_ptr<QWidget>> forms_;
};

// The running application; null outside RunForms (and a test's own).
extern TApplication* Application;

// Starts Qt on the display (or says on standard error why there is none, returning 1), lets
// `createForms` create the forms, the first one the main form, and runs until it closes;
// then 0, also after an exception shown in a stop box.
int RunForms(int argc, char** argv, const WindowUse& use,
             const std::function<void(TApplication&)>& createForms);

// Runs an event handler; an exception that escapes it is shown and the application goes on.
template <class Handler>
void RunGuarded(Handler&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    Application->ShowException(QString::fromLocal8Bit(error.what()));
  } catch (...) {
    Application->ShowException(QString());
  }
}
