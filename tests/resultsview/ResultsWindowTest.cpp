#include <gtest/gtest.h>

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "options/FilePrompt.h"
#include "results/PoolFollower.h"
#include "results/PoolShipper.h"
#include "results/TallyText.h"
#include "resultsview/Results.h"
#include "support/postgres/TestDatabase.h"
#include "tests/shell/GuiTest.h"

namespace {

using Bars = std::vector<double>;

struct Row {
  QString option, votes, share;
  bool operator==(const Row&) const = default;
  friend void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << row.option.toStdString() << ", " << row.votes.toStdString() << ", "
         << row.share.toStdString() << "}";
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ResultsWindow : public ::testing::Test {
 protected:
  void TearDown() override { PromptForFileName = previousPrompt; }

  void Append(const std::string& lines) const {
    std::ofstream(pool, std::ios::binary | std::ios::app) << lines;
  }
  // The window on the pool (or another source) with the options 0 to 3, once it shows its
  // first count.
  std::unique_ptr<TForm4> Show(const results::TallyRules& rules = {}, std::string source = "") {
    auto form = std::make_unique<TForm4>();
    form->Follow({source.empty() ? pool : source}, rules);
    form->show();
    EXPECT_TRUE(ProcessEventsUntil([&] { return !Label(*form, "Label6").contains("Counting"); }))
        << Label(*form, "Label6").toStdString();
    return form;
  }

  template <class T>
  static T* Find(const QWidget& form, const char* name) {
    T* child = form.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  static QString Label(const QWidget& form, const char* name) {
    return Find<QLabel>(form, name)->text();
  }
  static Bars BarHeights(const QWidget& form) {
    auto* series =
        qobject_cast<QBarSeries*>(Find<QChartView>(form, "ChartView1")->chart()->series().value(0));
    Bars heights;
    if (!series || series->barSets().isEmpty()) return heights;
    QBarSet* votes = series->barSets().first();
    for (int i = 0; i < votes->count(); ++i) heights.push_back(votes->at(i));
    return heights;
  }
  static std::vector<Row> Rows(const QWidget& form) {
    auto* table = Find<QTreeWidget>(form, "ListView1");
    std::vector<Row> rows;
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = table->topLevelItem(i);
      rows.push_back({item->text(0), item->text(1), item->text(2)});
    }
    return rows;
  }
  // Waits for the bars; false (after the wait) when they never came.
  static bool ShowsBars(const QWidget& form, const Bars& bars) {
    return ProcessEventsUntil([&] { return BarHeights(form) == bars; });
  }
  static void Choose(QWidget& form, const char* combo, int index) {
    auto* box = Find<QComboBox>(form, combo);
    box->setCurrentIndex(index);
    emit box->activated(index);
  }
  // The export prompt answers with `path`.
  void AnswerExportWith(const QString& path) {
    PromptForFileName = [path](QWidget*, FilePromptRequest& request) {
      EXPECT_TRUE(request.saveDialog);
      request.fileName = path;
      return true;
    };
  }

  QTemporaryDir folder;
  const std::string pool = folder.filePath("pool.txt").toStdString();
  const FilePrompt previousPrompt = PromptForFileName;
};

TEST_F(ResultsWindow, BarsTableAndTotalFollowVotesAppendedToThePool) {
  Append("5550001,1\r\n5550002,2\r\n");
  auto form = Show();
  EXPECT_EQ(BarHeights(*form), (Bars{0, 1, 1, 0}));
  EXPECT_EQ(Rows(*form),
            (std::vector<Row>{
                {"0", "0", "0.0%"}, {"1", "1", "50.0%"}, {"2", "1", "50.0%"}, {"3", "0", "0.0%"}}));
  EXPECT_EQ(Label(*form, "Label3"), "Total: 2");

  // A line still being written waits for its line end.
  Append("5550003,1\r\n,0\n5550004,");
  ASSERT_TRUE(ShowsBars(*form, {1, 2, 1, 0}));
  EXPECT_EQ(Label(*form, "Label3"), "Total: 4");
  Append("3\r\n");
  ASSERT_TRUE(ShowsBars(*form, {1, 2, 1, 1}));
  EXPECT_EQ(Rows(*form)[1], (Row{"1", "2", "40.0%"}));
  EXPECT_EQ(Label(*form, "Label3"), "Total: 5");
  EXPECT_EQ(Label(*form, "Label2"),
            "Policy: all votes, anonymous callers counted; 0 set aside (0 repeat, 0 anonymous)");
  // The rate chart has the minute now running.
  auto* rate =
      qobject_cast<QLineSeries*>(Find<QChartView>(*form, "ChartView2")->chart()->series().value(0));
  ASSERT_NE(rate, nullptr);
  ASSERT_FALSE(rate->points().isEmpty());
  EXPECT_EQ(rate->points().last().x(), 0);
}

TEST_F(ResultsWindow, OtherDigitsAndUnreadableLinesAreShownApartFromTheOptions) {
  Append("5550001,7\r\nnot a vote\r\n5550002,1\r\n5550003,7\r\n5550004,9\r\n");
  auto form = Show();
  EXPECT_EQ(BarHeights(*form), (Bars{0, 1, 0, 0}));
  EXPECT_EQ(Label(*form, "Label3"), "Total: 1");
  EXPECT_EQ(Label(*form, "Label4"), "Other digits, not options of this poll: 7: 2 9: 1");
  EXPECT_EQ(Label(*form, "Label5"), "Unreadable lines: 1");
}

TEST_F(ResultsWindow, AMissingPoolFileIsNamedWithItsProblemUntilItAppears) {
  auto form = Show();
  EXPECT_TRUE(
      Label(*form, "Label6").startsWith("Pool file: " + QString::fromStdString(pool) + ": "))
      << Label(*form, "Label6").toStdString();
  EXPECT_TRUE(Label(*form, "Label6").endsWith(" (waiting for it)"));
  Append("5550001,3\r\n");
  ASSERT_TRUE(ShowsBars(*form, {0, 0, 0, 1}));
  EXPECT_EQ(Label(*form, "Label6"), "Pool file: " + QString::fromStdString(pool));
}

TEST_F(ResultsWindow, ThePolicyChosenInTheWindowRecountsAndSaysWhatItSetAside) {
  // 5550001 votes 1 then 2; two anonymous votes for 0; 5550002 votes 3.
  Append("5550001,1\r\n,0\r\n5550001,2\r\n,0\r\n5550002,3\r\n");
  struct Case {
    int policy, anonymous;
    Bars bars;
    const char* policyLine;
  };
  const Case cases[] = {
      {1,
       0,
       {2, 1, 0, 1},
       "Policy: first vote per caller ID, anonymous callers counted; 1 set aside (1 repeat, 0 "
       "anonymous)"},
      {2,
       0,
       {2, 0, 1, 1},
       "Policy: last vote per caller ID, anonymous callers counted; 1 set aside (1 repeat, 0 "
       "anonymous)"},
      {2,
       1,
       {0, 0, 1, 1},
       "Policy: last vote per caller ID, anonymous callers left out; 3 set aside (1 repeat, 2 "
       "anonymous)"},
      {0,
       1,
       {0, 1, 1, 1},
       "Policy: all votes, anonymous callers left out; 2 set aside (0 repeat, 2 anonymous)"},
  };
  auto form = Show();
  ASSERT_EQ(BarHeights(*form), (Bars{2, 1, 1, 1}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policyLine);
    Choose(*form, "ComboBox1", c.policy);
    Choose(*form, "ComboBox2", c.anonymous);
    EXPECT_TRUE(ProcessEventsUntil([&] { return Label(*form, "Label2") == c.policyLine; }))
        << Label(*form, "Label2").toStdString();
    EXPECT_EQ(BarHeights(*form), c.bars);
    EXPECT_TRUE(ProcessEventsUntil([&] { return !Label(*form, "Label6").contains("Counting"); }));
    // The chart says which votes it counts, so an exported picture does too.
    EXPECT_EQ(Find<QChartView>(*form, "ChartView1")->chart()->title(),
              QString(c.policyLine).remove("Policy: ").replace(";", "<br>"));
  }
  // Votes go on arriving under the policy chosen.
  Append("5550003,2\r\n5550003,3\r\n");
  EXPECT_TRUE(ShowsBars(*form, {0, 1, 2, 2}));
}

// Each bar's count is drawn above it, whole: inside the bar, a short bar or a count wider than
// the bar was cut, and a million came out as 1e+06.
// Names are text: markup in one is shown as written, in the table and under the bars, and
// an option without a name keeps its digit.
TEST_F(ResultsWindow, OptionsShowTheirNamesAsText) {
  Append("5550001,1\r\n5550002,2\r\n");
  results::TallyRules rules;
  rules.labels[0] = "Oui";
  rules.labels[1] = "<script>x</script>";
  rules.labels[2] = "Tom & Jerry <b>x</b>";
  auto form = Show(rules);
  EXPECT_EQ(Rows(*form), (std::vector<Row>{{"0 Oui", "0", "0.0%"},
                                           {"1 <script>x</script>", "1", "50.0%"},
                                           {"2 Tom & Jerry <b>x</b>", "1", "50.0%"},
                                           {"3", "0", "0.0%"}}));
  // What the chart draws under its bars, as the text a reader sees, wide enough for whole names.
  form->resize(1800, form->height());
  auto* view = Find<QChartView>(*form, "ChartView1");
  ProcessEventsUntil([&] { return view->width() > 1000; });
  QStringList drawn;
  for (QGraphicsItem* item : view->scene()->items()) {
    if (auto* text = dynamic_cast<QGraphicsTextItem*>(item)) drawn.append(text->toPlainText());
  }
  for (const char* name : {"0 Oui", "1 <script>x</script>", "2 Tom & Jerry <b>x</b>", "3"}) {
    EXPECT_TRUE(drawn.contains(name)) << name << " in " << drawn.join(" | ").toStdString();
  }
}

TEST_F(ResultsWindow, EachBarShowsItsWholeCountAboveIt) {
  std::string many;
  for (int i = 0; i < 1000000; ++i) many += "1,1\r\n";
  Append(many + "5550002,2\r\n");
  auto form = Show();
  ASSERT_TRUE(ShowsBars(*form, {0, 1000000, 1, 0}));
  auto* view = Find<QChartView>(*form, "ChartView1");
  auto* series = qobject_cast<QBarSeries*>(view->chart()->series().value(0));
  ASSERT_NE(series, nullptr);
  QBarSet* votes = series->barSets().first();
  const QImage image = view->grab().toImage();
  const QFontMetrics metrics(votes->labelFont());
  const double category = view->chart()->plotArea().width() / 4;
  const struct {
    int option;
    qreal votes;
    const char* label;
  } bars[] = {{1, 1000000, "1000000"}, {2, 1, "1"}};
  for (const auto& bar : bars) {
    const QPoint top =
        view->mapFromScene(view->chart()->mapToPosition(QPointF(bar.option, bar.votes), series));
    // The text's pixels in the band just above the bar, within the bar's category.
    int left = image.width(), right = -1;
    for (int y = std::max(0, top.y() - 2 * metrics.height()); y < top.y(); ++y) {
      for (int x = std::max(0, int(top.x() - category / 2)); x < top.x() + category / 2; ++x) {
        if (x < image.width() && qGray(image.pixel(x, y)) < 128) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    EXPECT_NEAR(right - left + 1, metrics.boundingRect(bar.label).width(), 3) << bar.label;
  }
}

// The database that shippers fill, followed live as a pool file is.
TEST_F(ResultsWindow, FollowsTheDatabaseAsThePoolFile) {
  testdb::TestDatabase database;
  ASSERT_TRUE(database.Ready()) << database.Problem();
  results::PoolShipper shipper(database.Connection(), "m1", {pool}, [](const std::string&) {});
  Append("5550001,1\r\n5550002,2\r\n");
  shipper.Turn();
  ASSERT_EQ(shipper.Shipped(), 2u);
  auto form = Show({}, database.Connection());
  ASSERT_TRUE(ShowsBars(*form, {0, 1, 1, 0}));
  Append("5550003,3\r\n");
  shipper.Turn();
  EXPECT_TRUE(ShowsBars(*form, {0, 1, 1, 1}));
  EXPECT_EQ(Label(*form, "Label3"), "Total: 3");
}

TEST_F(ResultsWindow, ExportWritesTheTableAsCsvAndTheChartAsPng) {
  Append("5550001,1\r\n5550001,2\r\n5550002,0\r\n");
  results::TallyRules first{results::Policy::kFirst, results::Anonymous::kCount, 3};
  auto form = Show(first);

  const QString csv = folder.filePath("results.csv");
  AnswerExportWith(csv);
  Find<QPushButton>(*form, "Button1")->click();
  results::PoolFollower follower({pool}, first);
  follower.Update();
  EXPECT_EQ(ReadFile(csv.toStdString()), results::FormatCsv(follower.Take()));
  EXPECT_NE(ReadFile(csv.toStdString()).find("\nset aside,1,\n"), std::string::npos);

  const QString png = folder.filePath("chart.png");
  AnswerExportWith(png);
  Find<QPushButton>(*form, "Button2")->click();
  QImage picture;
  ASSERT_TRUE(picture.load(png, "PNG"));
  auto* chart = Find<QChartView>(*form, "ChartView1");
  EXPECT_EQ(picture.size(), chart->size() * chart->devicePixelRatio());
}

TEST_F(ResultsWindow, AnExportThatCannotBeWrittenSaysSoAndLeavesNoFile) {
  Append("5550001,1\r\n");
  auto form = Show();
  const QString nowhere = folder.filePath("missing/results.csv");
  AnswerExportWith(nowhere);
  QString said;
  WhenModalShows([&](QWidget* box) {
    said = Find<QLabel>(*box, "qt_msgbox_label")->text();
    box->close();
  });
  Find<QPushButton>(*form, "Button1")->click();
  EXPECT_TRUE(said.startsWith("Cannot write " + nowhere + ": ")) << said.toStdString();
  EXPECT_FALSE(QFile::exists(nowhere));
}

TEST_F(ResultsWindow, ExportIsOffUntilTheFirstCount) {
  auto form = std::make_unique<TForm4>();
  EXPECT_FALSE(Find<QPushButton>(*form, "Button1")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(*form, "Button2")->isEnabled());
  EXPECT_EQ(Label(*form, "Label2"), "Counting...");
}

}  // namespace
