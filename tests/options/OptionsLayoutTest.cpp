#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "options/Options.h"
#include "tests/shell/GuiTest.h"

namespace {

template <class T>
T* Find(QWidget* dialog, const char* name) {
  T* child = dialog->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

TEST(OptionsLayout, ControlsHaveTheirTextsHintsPlacesAndTabOrder) {
  struct Control {
    const char* name;
    QRect geometry;
    const char* text;  // label or button text; null for the others
    const char* hint;
  };
  const Control controls[] = {
      {"Label1", {8, 8, 161, 13}, "Welcome/Pool Options Wave File", ""},
      {"Edit1",
       {8, 24, 337, 19},
       nullptr,
       "This wave file will be played when a call will be received"},
      {"SpeedButton1", {352, 24, 23, 22}, "...", ""},
      {"Label2", {8, 48, 98, 13}, "Good Bye Wave File", ""},
      {"Edit2",
       {8, 64, 337, 19},
       nullptr,
       "This file will be played after caller will press any digit"},
      {"SpeedButton2", {352, 64, 23, 22}, "...", ""},
      {"Label3", {8, 88, 208, 13}, "No response from caller timeout (in seconds)", ""},
      {"Edit3", {8, 104, 105, 19}, nullptr, "If caller hangup or dont press any digit"},
      {"Label6", {8, 128, 217, 13}, "Text file to store pool content (e.g c:\\\\pool.txt)", ""},
      {"Edit4",
       {8, 144, 337, 19},
       nullptr,
       "This file will store the Caller ID and pressed option in comma deliminated format"},
      {"Label4", {8, 168, 113, 13}, "Number of Pool options ", ""},
      {"ComboBox1",
       {8, 184, 113, 21},
       nullptr,
       "If caller will press a digit higher then this then welcome message will be played "
       "again"},
      {"Label5", {8, 208, 120, 13}, "Select Telephony Device", ""},
      {"ListView1",
       {8, 224, 369, 116},
       nullptr,
       "If your modem is not listed here then it is not a voice modem."},
      {"Button2", {104, 352, 75, 25}, "Cancel", ""},
      {"Button1", {192, 352, 75, 25}, "Save", ""},
  };
  TForm3 dialog;
  EXPECT_EQ(dialog.windowTitle(), "Options");
  EXPECT_EQ(dialog.pos(), QPoint(235, 108));
  EXPECT_EQ(dialog.size(), QSize(382, 385));
  EXPECT_TRUE(dialog.windowIcon().availableSizes().contains(QSize(32, 32)));
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    auto* widget = Find<QWidget>(&dialog, c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->toolTip(), c.hint);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_EQ(label->text(), c.text);
      // At its place, grown where the stand-in font needs more room than the designed one.
      EXPECT_EQ(label->pos(), c.geometry.topLeft());
      EXPECT_GE(label->width(), std::max(c.geometry.width(), label->sizeHint().width()));
      EXPECT_GE(label->height(), c.geometry.height());
    } else {
      EXPECT_EQ(widget->geometry(), c.geometry);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      EXPECT_EQ(button->text(), c.text);
    }
    if (auto* push = qobject_cast<QPushButton*>(widget)) {
      EXPECT_FALSE(push->autoDefault());
      EXPECT_FALSE(push->isDefault());
    }
  }
  EXPECT_EQ(Find<QWidget>(&dialog, "SpeedButton1")->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(Find<QWidget>(&dialog, "SpeedButton2")->focusPolicy(), Qt::NoFocus);

  std::vector<QString> tabOrder;
  for (QWidget* w = dialog.nextInFocusChain(); w != &dialog; w = w->nextInFocusChain()) {
    if (w->focusPolicy() & Qt::TabFocus && !w->objectName().startsWith("qt_")) {
      tabOrder.push_back(w->objectName());
    }
  }
  EXPECT_EQ(tabOrder, (std::vector<QString>{"Edit1", "Edit2", "Edit3", "ComboBox1", "ListView1",
                                            "Button1", "Button2", "Edit4"}));

  auto* combo = Find<QComboBox>(&dialog, "ComboBox1");
  EXPECT_FALSE(combo->isEditable());
  EXPECT_EQ(combo->currentIndex(), -1);
  QStringList entries;
  for (int i = 0; i < combo->count(); ++i) entries << combo->itemText(i);
  EXPECT_EQ(entries, QStringList({"2", "3", "4", "5", "6", "7", "8", "9"}));

  auto* list = Find<QTreeWidget>(&dialog, "ListView1");
  QTreeWidgetItem* header = list->headerItem();
  EXPECT_EQ(QStringList({header->text(0), header->text(1), header->text(2)}),
            QStringList({"ID", "Device", "Provider"}));
  EXPECT_EQ(list->columnWidth(0), 25);
  EXPECT_EQ(list->columnWidth(1), 200);
  EXPECT_EQ(list->columnWidth(2), 358);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST(OptionsLayout, TheEditBoxesAndTheComboBoxHaveAFlatBorder) {
  TForm3 dialog;
  for (const char* name : {"Edit1", "Edit2", "Edit3", "Edit4", "ComboBox1"}) {
    SCOPED_TRACE(name);
    auto* box = Find<QWidget>(&dialog, name);
    ASSERT_NE(box, nullptr);
    auto* edit = qobject_cast<QLineEdit*>(box);
    auto* combo = qobject_cast<QComboBox*>(box);
    EXPECT_TRUE(edit ? edit->hasFrame() : combo->hasFrame());
    // Flat: the outermost ring of pixels is one line of one colour, and the ring inside it
    // already the box's own background, with no bevel, shade or rounded corner between.
    const QImage image = box->grab().toImage();
    ASSERT_GE(image.width(), 4);
    ASSERT_GE(image.height(), 4);
    auto ringPixels = [&](int inset) {
      std::vector<QRgb> pixels;
      const int right = image.width() - 1 - inset, bottom = image.height() - 1 - inset;
      for (int x = inset; x <= right; ++x) {
        pixels.push_back(image.pixel(x, inset));
        pixels.push_back(image.pixel(x, bottom));
      }
      for (int y = inset; y <= bottom; ++y) {
        pixels.push_back(image.pixel(inset, y));
        pixels.push_back(image.pixel(right, y));
      }
      return pixels;
    };
    const QRgb line = image.pixel(0, 0);
    const QRgb inside = box->palette().color(QPalette::Base).rgb();
    EXPECT_NE(qGray(line), qGray(inside));
    const std::vector<QRgb> outer = ringPixels(0), inner = ringPixels(1);
    EXPECT_EQ(std::count(outer.begin(), outer.end(), line), std::ssize(outer));
    EXPECT_EQ(std::count(inner.begin(), inner.end(), inside), std::ssize(inner));
  }
}

// Pixels of `area` that stand out from its most common colour, leaving out the rows and
// columns they fill from end to end (a border): the text drawn on the fill.
int TextPixels(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  }
  const QRgb fill =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first;
  auto apart = [&](int x, int y) { return std::abs(qGray(image.pixel(x, y)) - qGray(fill)) > 64; };
  std::vector<int> inRow(area.height()), inColumn(area.width());
  for (int y = 0; y < area.height(); ++y) {
    for (int x = 0; x < area.width(); ++x) {
      if (apart(area.left() + x, area.top() + y)) ++inRow[y], ++inColumn[x];
    }
  }
  int text = 0;
  for (int y = 0; y < area.height(); ++y) {
    for (int x = 0; x < area.width(); ++x) {
      const bool line = inRow[y] * 10 >= area.width() * 9 || inColumn[x] * 10 >= area.height() * 9;
      if (!line && apart(area.left() + x, area.top() + y)) ++text;
    }
  }
  return text;
}

TEST(OptionsLayout, TheOpenDropDownShowsTheTextOfEveryEntryTheCurrentOneToo) {
  TForm3 dialog;
  dialog.show();
  auto* combo = Find<QComboBox>(&dialog, "ComboBox1");
  ASSERT_NE(combo, nullptr);
  combo->setCurrentIndex(combo->findText("3"));
  combo->showPopup();
  QAbstractItemView* view = combo->view();
  ASSERT_TRUE(ProcessEventsUntil([&] { return view->isVisible(); }));
  const QImage image = view->viewport()->grab().toImage();
  for (int row = 0; row < combo->count(); ++row) {
    SCOPED_TRACE(combo->itemText(row).toStdString());
    const QRect entry = view->visualRect(combo->model()->index(row, 0)) & image.rect();
    ASSERT_FALSE(entry.isEmpty());
    EXPECT_GE(TextPixels(image, entry), 10);
  }
  combo->hidePopup();
}

}  // namespace
