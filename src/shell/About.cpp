// The generated form first: its setupUi names its argument as shell/About.h names the global.
#include "ui_About.h"

#include "shell/About.h"

#include <QKeyEvent>

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TForm2>()) {
  ui_->setupUi(this);
  // Placed where it was designed, never centred over the main window.
  move(241, 154);
  ui_->Label1->adjustSize();
  ui_->Label2->adjustSize();
}

TForm2::~TForm2() {
  if (Form2 == this) Form2 = nullptr;
}

void TForm2::keyPressEvent(QKeyEvent* event) {
  // The box closes with its close box only; it has no button for Escape to stand for.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
