#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextCursor>
#include <QToolButton>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/MessageWindow.h"
#include "platform/threads/WorkerMessages.h"
#include "shell/About.h"
#include "shell/Main.h"
#include "tests/shell/GuiTest.h"

namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return form->isVisible(); }));
  }

  template <class T>
  T* Find(const char* name) {
    T* child = form->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QString LogText() { return Find<QPlainTextEdit>("log")->toPlainText(); }

  // Sends each line from a worker thread, the way PostLog does, while this thread serves.
  void SendFromWorker(const std::vector<std::string>& lines) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      for (const std::string& line : lines) {
        SendMessageA(GetMainWindow(), WM_LOG_MESSAGE, reinterpret_cast<WPARAM>(line.c_str()), 0);
      }
      done = true;
    });
    EXPECT_TRUE(ProcessEventsUntil([&] { return done.load(); }));
    worker.join();
  }

  std::unique_ptr<TForm1> form;
};

TEST_F(MainWindowTest, WindowHasItsCaptionPlaceAndClientArea) {
  EXPECT_EQ(form->windowTitle(), "Quorvane");
  EXPECT_EQ(form->frameGeometry().topLeft(), QPoint(192, 121));
  EXPECT_FALSE(form->windowIcon().isNull());
  EXPECT_EQ(Find<QWidget>("ToolBar1")->height(), 29);
  EXPECT_EQ(Find<QStatusBar>("StatusBar1")->height(), 19);
  auto* log = Find<QPlainTextEdit>("log");
  EXPECT_EQ(log->size(), QSize(427, 154));
  EXPECT_EQ(log->y(), Find<QWidget>("ToolBar1")->geometry().bottom() + 1);
  EXPECT_TRUE(log->isReadOnly());
  EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_TRUE(log->toPlainText().isEmpty());
  // The Windows font is missing here: a sans-serif of its pixel height stands in.
  QFontInfo font(log->font());
  EXPECT_EQ(font.pixelSize(), 11);
  EXPECT_TRUE(font.family().contains("Sans")) << font.family().toStdString();
}

TEST_F(MainWindowTest, MenuHasItsItemsInOrderWithTheirStartStates) {
  struct Item {
    const char* name;
    const char* caption;
    bool enabled;
    bool separator;
  };
  const std::vector<std::pair<const char*, std::vector<Item>>> menus = {
      {"Pool1",
       {{"Activate1", "Activate", true, false},
        {"Deactivate1", "Deactivate", false, false},
        {"N2", "", true, true},
        {"Options1", "Options", true, false},
        {"N1", "", true, true},
        {"Exit1", "Exit", true, false}}},
      {"Help1", {{"About1", "About", true, false}}},
  };
  auto* bar = Find<QMenuBar>("MainMenu1");
  ASSERT_EQ(bar->actions().size(), 2);
  EXPECT_EQ(bar->actions()[0]->text(), "Pool");
  EXPECT_EQ(bar->actions()[1]->text(), "Help");
  for (const auto& [menuName, items] : menus) {
    auto* menu = Find<QMenu>(menuName);
    ASSERT_EQ(menu->actions().size(), static_cast<qsizetype>(items.size())) << menuName;
    for (size_t i = 0; i < items.size(); ++i) {
      QAction* action = menu->actions()[static_cast<qsizetype>(i)];
      SCOPED_TRACE(items[i].name);
      EXPECT_EQ(action->objectName(), items[i].name);
      EXPECT_EQ(action->text(), items[i].caption);
      EXPECT_EQ(action->isEnabled(), items[i].enabled);
      EXPECT_EQ(action->isSeparator(), items[i].separator);
      EXPECT_TRUE(action->shortcut().isEmpty());
      EXPECT_TRUE(action->icon().isNull());
    }
  }
}

TEST_F(MainWindowTest, ToolBarHasItsButtonsImagesAndHints) {
  struct Button {
    const char* name;
    int left;
    int width;
    int image;  // -1 for a separator
    const char* hint;
    bool enabled;
  };
  const Button buttons[] = {
      {"ToolButton1", 0, 23, 0, "Activate", true}, {"ToolButton2", 23, 23, 1, "Deactivate", false},
      {"ToolButton3", 46, 8, -1, "", true},        {"ToolButton4", 54, 23, 2, "Options", true},
      {"ToolButton5", 77, 8, -1, "", true},        {"ToolButton6", 85, 23, 3, "Exit", true},
  };
  auto* toolBar = Find<QWidget>("ToolBar1");
  for (const Button& expected : buttons) {
    SCOPED_TRACE(expected.name);
    auto* widget = Find<QWidget>(expected.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget(), toolBar);
    EXPECT_EQ(widget->x(), expected.left);
    EXPECT_EQ(widget->width(), expected.width);
    EXPECT_EQ(widget->isEnabled(), expected.enabled);
    auto* button = qobject_cast<QToolButton*>(widget);
    EXPECT_EQ(button == nullptr, expected.image < 0);
    if (!button) continue;
    EXPECT_EQ(button->toolTip(), expected.hint);
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
    QImage image(QString(":/ImageList1/%1").arg(expected.image));
    ASSERT_EQ(image.size(), QSize(16, 16));
    EXPECT_TRUE(image.hasAlphaChannel());
    // Compared premultiplied, as a pixmap keeps it: turning nearly transparent pixels back
    // into straight alpha rounds differently on different processors.
    const auto premultiplied = QImage::Format_ARGB32_Premultiplied;
    EXPECT_EQ(button->icon().pixmap(16, 16).toImage().convertToFormat(premultiplied),
              image.convertToFormat(premultiplied));
  }
}

TEST_F(MainWindowTest, LogShowsEachLineAsSentInOrderOfArrival) {
  struct Case {
    std::vector<std::string> sent;
    QString shown;
  };
  const Case cases[] = {
      {{"Configuration loaded."}, "Configuration loaded."},
      {{"Telephony Initialized.", "Incomming Call...."},
       "Telephony Initialized.\nIncomming Call...."},
      {{"", "after an empty line"}, "\nafter an empty line"},
      {{"before an empty line", ""}, "before an empty line\n"},
      {{"  blanks kept  "}, "  blanks kept  "},
      {{"Z\xc3\xbcrich"}, QString::fromUtf8("Z\xc3\xbcrich")},
  };
  for (const Case& c : cases) {
    form = std::make_unique<TForm1>();
    SendFromWorker(c.sent);
    EXPECT_EQ(LogText(), c.shown) << c.sent.front();
  }
}

TEST_F(MainWindowTest, NewLinesAreScrolledIntoViewAndStatusPanelsStayEmpty) {
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i) lines.push_back("line " + std::to_string(i));
  SendFromWorker(lines);
  QScrollBar* scroll = Find<QPlainTextEdit>("log")->verticalScrollBar();
  EXPECT_GT(scroll->maximum(), 0);
  EXPECT_EQ(scroll->value(), scroll->maximum());
  const QList<QLabel*> panels = Find<QStatusBar>("StatusBar1")->findChildren<QLabel*>();
  ASSERT_EQ(panels.size(), 2);
  for (QLabel* panel : panels) {
    EXPECT_EQ(panel->width(), 50);
    EXPECT_TRUE(panel->text().isEmpty());
  }
}

TEST_F(MainWindowTest, AfterAResizeTheLogStillShowsTheNewestLineAtItsBottom) {
  // Each case resizes the window step by step, as dragging its corner does.
  const std::vector<std::vector<QSize>> cases = {
      {{700, 600}},
      {{300, 140}},
      {{180, 256}},
      {{300, 140}, {700, 600}},
      {{300, 140}, {427, 400}},
      {{250, 200}, {600, 200}},
      {{427, 180}, {427, 220}, {427, 300}, {427, 420}},
      {{900, 256}, {300, 256}},
  };
  for (const auto& steps : cases) {
    form = std::make_unique<TForm1>();
    form->show();
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i) {
      lines.push_back(
          "Incomming Call.... line " + std::to_string(i) +
          (i % 2 ? " with a caller ID long enough to wrap at the designed width of the log" : ""));
    }
    SendFromWorker(lines);
    auto* log = Find<QPlainTextEdit>("log");
    for (const QSize& size : steps) {
      SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
      form->resize(size);
      ASSERT_TRUE(ProcessEventsUntil([&] { return form->size() == size; }));
      QTextCursor end(log->document());
      end.movePosition(QTextCursor::End);
      const int viewport = log->viewport()->height();
      // The log lays its lines out anew once the resize has come to rest (a tenth of a second).
      QElapsedTimer rest;
      rest.start();
      ProcessEventsUntil([&] { return rest.elapsed() > 300; });
      const QRect newest = log->cursorRect(end);
      EXPECT_GE(newest.top(), 0);
      EXPECT_LE(newest.bottom(), viewport);
      // Lines scrolled off at the top leave no blank space below the newest.
      if (log->verticalScrollBar()->value() > 0) {
        EXPECT_LT(viewport - newest.bottom(), 2 * log->fontMetrics().lineSpacing());
      }
    }
  }
}

TEST_F(MainWindowTest, OtherMessageNumbersAppendNothing) {
  const char* text = "not a log line";
  EXPECT_EQ(SendMessageA(GetMainWindow(), WM_APP + 1, reinterpret_cast<WPARAM>(text), 0), 0);
  EXPECT_EQ(SendMessageA(GetMainWindow(), WM_CLOSE_CALL, reinterpret_cast<WPARAM>(text), 0), 0);
  EXPECT_TRUE(LogText().isEmpty());
}

TEST_F(MainWindowTest, ExitAndTheExitButtonCloseTheWindow) {
  Find<QAction>("Exit1")->trigger();
  EXPECT_FALSE(form->isVisible());
  form = std::make_unique<TForm1>();
  form->show();
  Find<QToolButton>("ToolButton6")->click();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(MainWindowTest, AboutShowsANewBoxEachTimeAndLogLinesArriveWhileItIsOpen) {
  std::vector<TForm2*> shown;
  for (int opening = 0; opening < 2; ++opening) {
    const std::string line = "while About is open " + std::to_string(opening);
    WhenModalShows([&](QWidget* modal) {
      auto* about = qobject_cast<TForm2*>(modal);
      ASSERT_NE(about, nullptr);
      shown.push_back(about);
      EXPECT_EQ(about, Form2);
      EXPECT_EQ(about->windowTitle(), "About");
      EXPECT_EQ(about->frameGeometry().topLeft(), QPoint(241, 154));
      EXPECT_TRUE(about->findChildren<QAbstractButton*>().isEmpty());
      auto* name = about->findChild<QLabel*>("Label1");
      auto* version = about->findChild<QLabel*>("Label2");
      ASSERT_TRUE(name && version);
      EXPECT_EQ(name->text(), "Quorvane ");
      EXPECT_EQ(name->pos(), QPoint(104, 16));
      EXPECT_TRUE(name->font().bold());
      EXPECT_EQ(QFontInfo(name->font()).pixelSize(), 16);
      EXPECT_EQ(version->text(), "Version 1.1");
      EXPECT_EQ(version->pos(), QPoint(112, 40));
      EXPECT_EQ(QFontInfo(version->font()).pixelSize(), 11);

      std::atomic<bool> returned{false};
      std::thread worker([&] {
        SendMessageA(GetMainWindow(), WM_LOG_MESSAGE, reinterpret_cast<WPARAM>(line.c_str()), 0);
        returned = true;
      });
      EXPECT_TRUE(ProcessEventsUntil([&] { return returned.load(); }));
      worker.join();
      EXPECT_TRUE(about->isVisible());
      EXPECT_TRUE(LogText().endsWith(QString::fromStdString(line)));
      // Only the close box closes it.
      for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(about, &press);
        EXPECT_TRUE(about->isVisible()) << key;
      }
      about->close();
    });
    Find<QAction>("About1")->trigger();
    EXPECT_FALSE(shown.back()->isVisible());
  }
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0], shown[1]);
}

TEST_F(MainWindowTest, SendsMeetingAWindowBeingDestroyedReturnWithoutDelivering) {
  HWND window = GetMainWindow();
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread worker([&] {
    const char* text = "line";
    while (!stop) {
      SendMessageA(window, WM_LOG_MESSAGE, reinterpret_cast<WPARAM>(text), 0);
      ++sent;
    }
  });
  EXPECT_TRUE(ProcessEventsUntil([&] { return sent.load() > 20; }));
  form.reset();
  EXPECT_EQ(GetMainWindow(), nullptr);
  const int before = sent.load();
  // Nothing serves them any more; they must come back on their own.
  EXPECT_TRUE(ProcessEventsUntil([&] { return sent.load() > before + 1000; }));
  stop = true;
  worker.join();
}

}  // namespace
