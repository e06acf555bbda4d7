#pragma once
// The results window: the options' votes as bars and as a table beside them, the total, the
// votes per minute of the last hour, the policy to count by, and Export. It follows the pool
// files live.
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "results/Snapshot.h"

namespace Ui {
class TForm4;
}

namespace resultsview {
class RateChart;
class ResultsFollower;
class VoteChart;
}  // namespace resultsview

class TForm4 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm4(QWidget* parent = nullptr);
  ~TForm4() override;

  // Starts following the pool files, counted together under `rules`; the window shows
  // "Counting..." until the first count is in.
  void Follow(std::vector<std::string> pools, const results::TallyRules& rules);

  // The count on show.
  const results::Snapshot& Shown() const { return shown_; }

 private:
  void ComboBox1Change();
  void ComboBox2Change();
  void Button1Click();
  void Button2Click();

  void ShowCount(const results::Snapshot& snapshot);
  void ShowTable();
  void ShowState();
  void Recount();
  QString ExportPath(const QString& title, const QString& filter, const QString& extension);

  std::unique_ptr<Ui::TForm4> ui_;
  std::unique_ptr<resultsview::VoteChart> votes_;
  std::unique_ptr<resultsview::RateChart> rate_;
  std::unique_ptr<resultsview::ResultsFollower> follower_;
  std::vector<std::string> pools_;
  results::TallyRules asked_;  // the rules chosen in the window, shown once counted
  results::Snapshot shown_;
  bool counted_ = false;
};

// The results window created last.
extern TForm4* Form4;
