#include "resultsview/ResultsCharts.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QList>
#include <QPalette>
#include <QPointF>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace resultsview {

namespace {

QChart* PlainChart(QChartView* view) {
  auto* chart = new QChart();
  chart->legend()->hide();
  chart->setAnimationOptions(QChart::NoAnimation);  // a live count moves several times a second
  chart->setBackgroundRoundness(0);
  chart->setMargins(QMargins(2, 2, 2, 2));
  // The view lets go of the chart it was made with, which is then ours to delete.
  QChart* made = view->chart();
  view->setChart(chart);
  delete made;
  view->setRenderHint(QPainter::Antialiasing);
  return chart;
}

// Some five steps of a whole 1, 2 or 5 times ten to a power, with room above the highest.
void ScaleTo(QValueAxis* scale, double highest) {
  double rough = std::max(1.0, highest * 1.1 / 5);
  double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = 10 * power;
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= rough) {
      step = factor * power;
      break;
    }
  }
  scale->setTickType(QValueAxis::TicksDynamic);
  scale->setTickAnchor(0);
  scale->setTickInterval(step);
  scale->setRange(0, std::ceil(std::max(1.0, highest * 1.1) / step) * step);
  scale->setLabelFormat("%.0f");
}

}  // namespace

QString OptionName(const results::DigitCount& option) {
  QString digit = QString::number(option.digit);
  return option.label.empty() ? digit : digit + " " + QString::fromStdString(option.label);
}

VoteChart::VoteChart(QChartView* view)
    : view_(view),
      votes_(new QBarSet("Votes")),
      options_(new QBarCategoryAxis()),
      scale_(new QValueAxis()) {
  QChart* chart = PlainChart(view);
  auto* bars = new QBarSeries();
  bars->append(votes_);
  bars->setLabelsVisible(true);
  // Above the bar, in the text's colour: inside it, a short bar or a count wider than the
  // bar cut the number. Whole numbers: six digits, the default, write a million as 1e+06.
  bars->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
  bars->setLabelsPrecision(15);
  bars->setLabelsFormat("@value");
  votes_->setLabelColor(view->palette().color(QPalette::WindowText));
  chart->addSeries(bars);
  options_->setTitleText("Option");
  chart->addAxis(options_, Qt::AlignBottom);
  chart->addAxis(scale_, Qt::AlignLeft);
  bars->attachAxis(options_);
  bars->attachAxis(scale_);
}

void VoteChart::Show(const results::Snapshot& snapshot, const QString& title) {
  view_->chart()->setTitle(title);
  QStringList names;
  QList<qreal> heights;
  double highest = 0;
  for (const results::DigitCount& option : snapshot.options) {
    // The axis draws its labels as rich text; a name is plain text.
    names.append(OptionName(option).toHtmlEscaped());
    heights.append(static_cast<qreal>(option.votes));
    highest = std::max(highest, static_cast<double>(option.votes));
  }
  if (options_->categories() != names) options_->setCategories(names);
  if (votes_->count() != heights.size()) {
    votes_->remove(0, votes_->count());
    votes_->append(heights);
  } else {
    for (int i = 0; i < heights.size(); ++i) {
      if (votes_->at(i) != heights[i]) votes_->replace(i, heights[i]);
    }
  }
  ScaleTo(scale_, highest);
}

RateChart::RateChart(QChartView* view) : line_(new QLineSeries()), scale_(new QValueAxis()) {
  QChart* chart = PlainChart(view);
  chart->setTitle("Votes per minute, last hour");
  line_->setPointsVisible(true);  // the first minute is a point, not yet a line
  chart->addSeries(line_);
  auto* minutes = new QValueAxis();
  minutes->setRange(-60, 0);
  minutes->setTickCount(7);
  minutes->setLabelFormat("%.0f min");
  chart->addAxis(minutes, Qt::AlignBottom);
  chart->addAxis(scale_, Qt::AlignLeft);
  line_->attachAxis(minutes);
  line_->attachAxis(scale_);
  ScaleTo(scale_, 0);
}

void RateChart::Show(const results::Snapshot& snapshot) {
  // The last minute is the one running now, at 0; the ones before it count back.
  const auto& perMinute = snapshot.votesPerMinute;
  QList<QPointF> points;
  double highest = 0;
  for (std::size_t i = 0; i < perMinute.size(); ++i) {
    double minutesAgo = static_cast<double>(perMinute.size() - 1 - i);
    points.append(QPointF(-minutesAgo, perMinute[i]));
    highest = std::max(highest, static_cast<double>(perMinute[i]));
  }
  line_->replace(points);
  ScaleTo(scale_, highest);
}

}  // namespace resultsview
