#include "options/FilePrompt.h"

#include <QFileDialog>

namespace {

bool ShowFileDialog(QWidget* parent, FilePromptRequest& request) {
  QFileDialog dialog(parent, request.title, request.initialDir, request.filter);
  dialog.setAcceptMode(request.saveDialog ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.saveDialog ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(request.defaultExt);
  if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  request.fileName = dialog.selectedFiles().first();
  return true;
}

}  // namespace

FilePrompt PromptForFileName = ShowFileDialog;
