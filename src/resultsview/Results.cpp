// The generated form first: its setupUi names its argument as resultsview/Results.h names the
// global.
#include "ui_Results.h"

#include "resultsview/Results.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPixmap>
#include <QSaveFile>
#include <utility>

#include "options/FilePrompt.h"
#include "results/TallyText.h"
#include "resultsview/ResultsCharts.h"
#include "resultsview/ResultsFollower.h"

TForm4* Form4 = nullptr;

namespace {

QString Count(std::uint64_t votes) { return QString::number(votes); }

QString Percent(double share) { return QString::asprintf("%.1f%%", share * 100); }

bool SameRules(const results::TallyRules& a, const results::TallyRules& b) {
  return a.policy == b.policy && a.anonymous == b.anonymous && a.options == b.options;
}

// Which votes the figures count, and how many the policy left out: every view says so.
QString PolicyText(const results::Snapshot& snapshot, const QString& between) {
  return QString("%1, anonymous callers %2%3 %4 set aside (%5 repeat, %6 anonymous)")
      .arg(results::PolicyName(snapshot.rules.policy),
           snapshot.rules.anonymous == results::Anonymous::kDrop ? "left out" : "counted", between,
           Count(snapshot.SetAside()), Count(snapshot.setAsideRepeats),
           Count(snapshot.setAsideAnonymous));
}

// False, after a stop box that says why, when the file could not be written whole.
bool Write(QWidget* parent, const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) {
    return true;
  }
  QMessageBox::critical(parent, QCoreApplication::applicationName(),
                        "Cannot write " + path + ": " + file.errorString());
  return false;
}

}  // namespace

TForm4::TForm4(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm4>()) {
  ui_->setupUi(this);
  // The choices in the order of their values.
  for (results::Policy policy :
       {results::Policy::kAll, results::Policy::kFirst, results::Policy::kLast}) {
    ui_->ComboBox1->addItem(results::PolicyName(policy));
  }
  ui_->ComboBox2->addItems({"anonymous callers counted", "anonymous callers left out"});
  for (int column : {1, 2}) ui_->ListView1->headerItem()->setTextAlignment(column, Qt::AlignRight);
  ui_->ListView1->header()->setStretchLastSection(false);
  ui_->ListView1->header()->setSectionResizeMode(QHeaderView::Stretch);
  votes_ = std::make_unique<resultsview::VoteChart>(ui_->ChartView1);
  rate_ = std::make_unique<resultsview::RateChart>(ui_->ChartView2);

  connect(ui_->ComboBox1, &QComboBox::activated, this, &TForm4::ComboBox1Change);
  connect(ui_->ComboBox2, &QComboBox::activated, this, &TForm4::ComboBox2Change);
  connect(ui_->Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
}

TForm4::~TForm4() {
  // The follower first: no count may arrive at a form being taken apart.
  follower_.reset();
  if (Form4 == this) Form4 = nullptr;
}

void TForm4::Follow(std::vector<std::string> pools, const results::TallyRules& rules) {
  pools_ = std::move(pools);
  asked_ = rules;
  ui_->ComboBox1->setCurrentIndex(static_cast<int>(rules.policy));
  ui_->ComboBox2->setCurrentIndex(static_cast<int>(rules.anonymous));
  follower_ = std::make_unique<resultsview::ResultsFollower>(pools_, rules);
  connect(follower_.get(), &resultsview::ResultsFollower::Counted, this,
          [this](const results::Snapshot& snapshot) { ShowCount(snapshot); });
  ShowState();
}

void TForm4::ComboBox1Change() {
  asked_.policy = static_cast<results::Policy>(ui_->ComboBox1->currentIndex());
  Recount();
}

void TForm4::ComboBox2Change() {
  asked_.anonymous = static_cast<results::Anonymous>(ui_->ComboBox2->currentIndex());
  Recount();
}

void TForm4::Recount() {
  if (!follower_) return;
  follower_->SetRules(asked_);
  ShowState();
}

void TForm4::ShowCount(const results::Snapshot& snapshot) {
  shown_ = snapshot;
  counted_ = true;
  ui_->Button1->setEnabled(true);
  ui_->Button2->setEnabled(true);
  ui_->Label2->setText("Policy: " + PolicyText(shown_, ";"));
  votes_->Show(shown_, PolicyText(shown_, "<br>"));
  rate_->Show(shown_);
  ShowTable();
  ShowState();
}

void TForm4::ShowTable() {
  QTreeWidget* table = ui_->ListView1;
  while (table->topLevelItemCount() > static_cast<int>(shown_.options.size())) {
    delete table->takeTopLevelItem(table->topLevelItemCount() - 1);
  }
  while (table->topLevelItemCount() < static_cast<int>(shown_.options.size())) {
    auto* row = new QTreeWidgetItem(table);
    row->setTextAlignment(1, Qt::AlignRight);
    row->setTextAlignment(2, Qt::AlignRight);
  }
  for (std::size_t i = 0; i < shown_.options.size(); ++i) {
    const results::DigitCount& option = shown_.options[i];
    QTreeWidgetItem* row = table->topLevelItem(static_cast<int>(i));
    row->setText(0, resultsview::OptionName(option));
    row->setText(1, Count(option.votes));
    row->setText(2, Percent(option.share));
  }
  ui_->Label3->setText("Total: " + Count(shown_.total));
  QString others;
  for (const results::DigitCount& other : shown_.otherDigits) {
    others += QString(" %1: %2").arg(other.digit).arg(Count(other.votes));
  }
  ui_->Label4->setText(others.isEmpty() ? "Other digits: none"
                                        : "Other digits, not options of this poll:" + others);
  ui_->Label5->setText("Unreadable lines: " + Count(shown_.unreadable));
}

// What is being read, and what keeps a file from being read.
void TForm4::ShowState() {
  QStringList lines;
  if (!counted_ || !SameRules(shown_.rules, asked_)) lines.append("Counting...");
  std::vector<results::FileStatus> files = shown_.files;
  if (!counted_) {
    for (const std::string& pool : pools_) files.push_back({pool, 0, ""});
  }
  for (const results::FileStatus& file : files) {
    QString line = "Pool file: " + QString::fromLocal8Bit(file.path.c_str());
    if (!file.problem.empty()) {
      line += ": " + QString::fromLocal8Bit(file.problem.c_str()) + " (waiting for it)";
    }
    lines.append(line);
  }
  ui_->Label6->setText(lines.join("\n"));
}

QString TForm4::ExportPath(const QString& title, const QString& filter, const QString& extension) {
  FilePromptRequest request;
  request.title = title;
  request.filter = filter;
  request.defaultExt = extension;
  request.saveDialog = true;
  if (!pools_.empty()) {
    request.initialDir = QFileInfo(QString::fromLocal8Bit(pools_.front().c_str())).absolutePath();
  }
  request.fileName = "results." + extension;
  return PromptForFileName(this, request) ? request.fileName : QString();
}

void TForm4::Button1Click() {
  QString path = ExportPath("Export the table", "CSV files (*.csv)", "csv");
  if (path.isEmpty()) return;
  Write(this, path, QByteArray::fromStdString(results::FormatCsv(shown_)));
}

void TForm4::Button2Click() {
  QString path = ExportPath("Export the chart", "PNG pictures (*.png)", "png");
  if (path.isEmpty()) return;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ui_->ChartView1->grab().save(&buffer, "PNG");
  Write(this, path, png);
}
