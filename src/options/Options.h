#pragma once
// The Options dialog: the six settings, and the voice-capable lines to choose the device from.
#include <QDialog>
#include <memory>
#include <vector>

#include "options/AnsiText.h"
#include "platform/tapi/Tapi.h"

class QKeyEvent;
class QLineEdit;
class QShowEvent;
namespace Ui {
class TForm3;
}

class TForm3 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm3(QWidget* parent = nullptr);
  ~TForm3() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormActivate();
  void ListDevices();
  // False when the device's capabilities could not be had; the record is then not to be read.
  bool FetchDevCaps(DWORD deviceId);
  void SpeedButton1Click();
  void SpeedButton2Click();
  void Button1Click();
  void Button2Click();

  void PromptForWaveFile(QLineEdit* target);
  QString DevCapsText(DWORD size, DWORD offset) const;

  std::unique_ptr<Ui::TForm3> ui_;
  // The four edit boxes' values as the settings file had them at this showing.
  AnsiText welcome_, bye_, timeout_, poolfile_;
  HLINEAPP lineApp_ = 0;
  // One LINEDEVCAPS of variable size, kept in whole words for its alignment.
  std::vector<DWORD> devCaps_;
  DWORD apiVersion_ = 0;
};

// The Options dialog created last.
extern TForm3* Form3;
