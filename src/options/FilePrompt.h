#pragma once
// The platform's file prompt, as the dialog's "..." buttons ask for it.
#include <QString>
#include <functional>

class QWidget;

struct FilePromptRequest {
  QString title;
  QString filter;  // "Description (*.ext)"
  QString defaultExt;
  QString initialDir;
  QString fileName;  // in: the file to start from; out: the chosen path
  bool saveDialog = false;
};

// True, with request.fileName set, when the operator confirms. Tests put a scripted prompt
// in its place, since the real one is a modal dialog of its own.
using FilePrompt = std::function<bool(QWidget* parent, FilePromptRequest& request)>;
extern FilePrompt PromptForFileName;
