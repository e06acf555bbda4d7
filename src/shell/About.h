#pragma once
// The About box: the product name and version, closed with the window's close box.
#include <QDialog>
#include <memory>

class QKeyEvent;
namespace Ui {
class TForm2;
}

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);
  ~TForm2() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::unique_ptr<Ui::TForm2> ui_;
};

// The About box created last.
extern TForm2* Form2;
