// The generated form first: its setupUi names its argument as options/Options.h names the global.
#include "ui_Options.h"

#include "options/Options.h"

#include <QKeyEvent>
#include <QLabel>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <algorithm>
#include <array>
#include <cstring>

#include "options/AnsiText.h"
#include "options/FilePrompt.h"
#include "settings/SettingsFile.h"

TForm3* Form3 = nullptr;

namespace {

constexpr DWORD kDevCapsFirstSize = sizeof(LINEDEVCAPS);

// One plain line around the box, no bevel or shading, and a drop-down button without a
// frame of its own.
constexpr const char* kFlatBorder =
    "QLineEdit, QComboBox { border: 1px solid palette(shadow); border-radius: 0;"
    " background: palette(base); padding: 0 1px; }"
    "QComboBox::drop-down { border: none; width: 15px; }"
    "QComboBox::down-arrow { image: url(:/options/down-arrow.png); }";

}  // namespace

TForm3::TForm3(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TForm3>()) {
  Q_INIT_RESOURCE(options);
  ui_->setupUi(this);
  // Placed where it was designed, never centred over the main window.
  move(235, 108);
  // Labels size themselves to their text; a stand-in font wider than the designed one must
  // not cut it off.
  for (QLabel* label : findChildren<QLabel*>()) {
    const QSize fit = label->sizeHint();
    label->resize(std::max(label->width(), fit.width()), std::max(label->height(), fit.height()));
  }
  for (QWidget* box :
       std::array<QWidget*, 5>{ui_->Edit1, ui_->Edit2, ui_->Edit3, ui_->Edit4, ui_->ComboBox1}) {
    box->setStyleSheet(kFlatBorder);
  }
  // The popup's entries are drawn as list rows: drawn as menu items they would take the box's
  // border and background under a highlighted (white) text, and the current one would vanish.
  ui_->ComboBox1->setItemDelegate(new QStyledItemDelegate(ui_->ComboBox1));
  ui_->ListView1->setColumnWidth(0, 25);
  ui_->ListView1->setColumnWidth(1, 200);
  ui_->ListView1->setColumnWidth(2, 358);
  connect(ui_->SpeedButton1, &QToolButton::clicked, this, &TForm3::SpeedButton1Click);
  connect(ui_->SpeedButton2, &QToolButton::clicked, this, &TForm3::SpeedButton2Click);
  connect(ui_->Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
}

TForm3::~TForm3() {
  if (Form3 == this) Form3 = nullptr;
}

void TForm3::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Once per showing; a window restored from the task bar is not shown anew.
  if (!event->spontaneous()) FormActivate();
}

void TForm3::keyPressEvent(QKeyEvent* event) {
  // Escape is bound to no button here, so it must not close the dialog either.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TForm3::FormActivate() {
  DialogSettings settings = ReadDialogSettings(SettingsFilePath());
  welcome_ = AnsiText(settings.welcome);
  bye_ = AnsiText(settings.bye);
  timeout_ = AnsiText(settings.timeout);
  poolfile_ = AnsiText(settings.poolfile);
  ui_->Edit1->setText(welcome_.Shown());
  ui_->Edit2->setText(bye_.Shown());
  ui_->Edit3->setText(timeout_.Shown());
  ui_->Edit4->setText(poolfile_.Shown());
  int option = ui_->ComboBox1->findText(AnsiText(settings.options).Shown(),
                                        Qt::MatchFixedString | Qt::MatchCaseSensitive);
  if (option >= 0) ui_->ComboBox1->setCurrentIndex(option);
  const QString device = AnsiText(settings.device).Shown();

  ListDevices();

  for (int row = 0; row < ui_->ListView1->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = ui_->ListView1->topLevelItem(row);
    if (item->text(0) == device) ui_->ListView1->setCurrentItem(item);
  }
}

void TForm3::ListDevices() {
  ui_->ListView1->clear();
  DWORD numDevs = 0;
  DWORD sessionVersion = TAPI_CURRENT_VERSION;
  LINEINITIALIZEEXPARAMS params{};
  params.dwTotalSize = sizeof(params);
  params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  if (lineInitializeExA(&lineApp_, nullptr, nullptr, "Answering Machine", &numDevs, &sessionVersion,
                        &params) != 0) {
    return;
  }
  for (DWORD device = 0; device < numDevs; ++device) {
    LINEEXTENSIONID extension{};
    if (lineNegotiateAPIVersion(lineApp_, device, sessionVersion, sessionVersion, &apiVersion_,
                                &extension) != 0) {
      continue;
    }
    // A device whose capabilities could not be fetched is left out, unread.
    if (!FetchDevCaps(device)) continue;
    const auto* caps = reinterpret_cast<const LINEDEVCAPS*>(devCaps_.data());
    if ((caps->dwMediaModes & LINEMEDIAMODE_AUTOMATEDVOICE) == 0) continue;
    auto* item = new QTreeWidgetItem(ui_->ListView1);
    item->setText(0, QString::number(device));
    item->setText(1, DevCapsText(caps->dwLineNameSize, caps->dwLineNameOffset));
    item->setText(2, DevCapsText(caps->dwProviderInfoSize, caps->dwProviderInfoOffset));
  }
  // The list is all this session is for; the next showing starts a new one.
  lineShutdown(lineApp_);
}

bool TForm3::FetchDevCaps(DWORD deviceId) {
  auto query = [&](DWORD size) {
    devCaps_.assign((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(devCaps_.data());
    caps->dwTotalSize = size;
    return lineGetDevCapsA(lineApp_, deviceId, apiVersion_, 0, caps);
  };
  LONG result = query(kDevCapsFirstSize);
  const auto* caps = reinterpret_cast<const LINEDEVCAPS*>(devCaps_.data());
  if (caps->dwNeededSize > caps->dwTotalSize) result = query(caps->dwNeededSize);
  return result == 0;
}

QString TForm3::DevCapsText(DWORD size, DWORD offset) const {
  const auto* caps = reinterpret_cast<const LINEDEVCAPS*>(devCaps_.data());
  const DWORD bufferSize = static_cast<DWORD>(devCaps_.size() * sizeof(DWORD));
  const DWORD filled = std::min(caps->dwTotalSize, bufferSize);
  // Only what lies inside the record is read, whatever the sizes say.
  if (size == 0 || offset > filled || size > filled - offset) return QString();
  const char* text = reinterpret_cast<const char*>(devCaps_.data()) + offset;
  return AnsiText(std::string(text, strnlen(text, size))).Shown();
}

void TForm3::PromptForWaveFile(QLineEdit* target) {
  FilePromptRequest request;
  request.title = "Select Wave File";
  request.filter = "Wave Files (*.wav)";
  request.defaultExt = "wav";
  if (PromptForFileName(this, request)) target->setText(request.fileName);
}

void TForm3::SpeedButton1Click() { PromptForWaveFile(ui_->Edit1); }

void TForm3::SpeedButton2Click() { PromptForWaveFile(ui_->Edit2); }

void TForm3::Button1Click() {
  DialogSettings values;
  values.welcome = welcome_.BytesFor(ui_->Edit1->text());
  values.bye = bye_.BytesFor(ui_->Edit2->text());
  values.timeout = timeout_.BytesFor(ui_->Edit3->text());
  values.poolfile = poolfile_.BytesFor(ui_->Edit4->text());
  // The combo box entries and the row captions are plain digits.
  values.options = ui_->ComboBox1->currentText().toStdString();
  const QList<QTreeWidgetItem*> selected = ui_->ListView1->selectedItems();
  if (!selected.isEmpty()) values.device = selected.first()->text(0).toStdString();
  WriteDialogSettings(SettingsFilePath(), values, !selected.isEmpty());
  accept();
}

void TForm3::Button2Click() { reject(); }
