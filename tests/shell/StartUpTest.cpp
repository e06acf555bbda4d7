#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "options/Options.h"
#include "settings/SettingsFile.h"
#include "shell/About.h"
#include "shell/Application.h"
#include "shell/FrontEnds.h"
#include "shell/Main.h"

namespace {

// What the running test does when the main window is about to show, and afterwards.
std::function<void()> onMainWindowShow;
std::function<void()> onMainWindowShown;

class MainWindowWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && Application && watched == Application->MainForm()) {
      if (onMainWindowShow) std::exchange(onMainWindowShow, nullptr)();
      if (onMainWindowShown) QTimer::singleShot(0, std::exchange(onMainWindowShown, nullptr));
    }
    return false;
  }
};

void WatchForTheMainWindow() { qApp->installEventFilter(new MainWindowWatch(qApp)); }
Q_COREAPP_STARTUP_FUNCTION(WatchForTheMainWindow)

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int StartQuorvane() {
  char name[] = "quorvane";
  char* argv[] = {name, nullptr};
  return RunWindowed(1, argv);
}

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::filesystem::remove(settings);
  }
  void TearDown() override { std::filesystem::remove(settings); }
  const std::string settings = SettingsFilePath();
};

TEST_F(StartUp, FirstStartWritesTheDefaultsBeforeTheMainWindowShowsAndExitEndsWithZero) {
  std::string atShow;
  bool dialogsHidden = false;
  onMainWindowShow = [&] {
    atShow = ReadFile(settings);
    dialogsHidden = Form2 && Form3 && !Form2->isVisible() && !Form3->isVisible();
    EXPECT_EQ(QCoreApplication::applicationName(), "Quorvane");
    EXPECT_EQ(Application->Title(), "Quorvane");
    EXPECT_FALSE(QApplication::windowIcon().isNull());
  };
  onMainWindowShown = [] { Form1->findChild<QAction*>("Exit1")->trigger(); };
  EXPECT_EQ(StartQuorvane(), 0);
  const std::string folder = ExecutableFolder();
  EXPECT_EQ(atShow, "[main]\r\nwelcome=" + folder + "welcome.wav\r\nbye=" + folder +
                        "end.wav\r\ntimeout=5\r\npoolfile=" + folder +
                        "pool.txt\r\noptions=3\r\ndevice=0\r\n");
  EXPECT_TRUE(dialogsHidden);
  EXPECT_EQ(Application, nullptr);
}

TEST_F(StartUp, AnExistingFileIsLeftAloneAndTheCloseBoxEndsWithZero) {
  for (const std::string& existing : {std::string(), std::string("[other]\r\nkey=1\r\n")}) {
    { std::ofstream(settings, std::ios::binary) << existing; }
    onMainWindowShown = [] { Form1->close(); };
    EXPECT_EQ(StartQuorvane(), 0);
    EXPECT_EQ(ReadFile(settings), existing);
  }
}

TEST_F(StartUp, TheExitButtonEndsWithZero) {
  onMainWindowShown = [] { Form1->findChild<QToolButton*>("ToolButton6")->click(); };
  EXPECT_EQ(StartQuorvane(), 0);
}

}  // namespace
