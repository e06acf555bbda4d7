#pragma once
// The window's two charts: the options' votes as bars, and the pool entries per minute of
// the last hour as a line. Each draws into a chart view of the form.
#include <QString>

#include "results/Snapshot.h"

class QBarCategoryAxis;
class QBarSet;
class QChartView;
class QLineSeries;
class QValueAxis;

namespace resultsview {

// "1 Yes" for an option with a name, "1" without, as plain text.
QString OptionName(const results::DigitCount& option);

class VoteChart {
 public:
  explicit VoteChart(QChartView* view);
  // The bars of the options (other digits are not options and have none), under a title
  // that says which votes they count.
  void Show(const results::Snapshot& snapshot, const QString& title);

 private:
  QChartView* view_;
  QBarSet* votes_;
  QBarCategoryAxis* options_;
  QValueAxis* scale_;
};

class RateChart {
 public:
  explicit RateChart(QChartView* view);
  void Show(const results::Snapshot& snapshot);

 private:
  QLineSeries* line_;
  QValueAxis* scale_;
};

}  // namespace resultsview
