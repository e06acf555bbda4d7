#include <gtest/gtest.h>

#include <QAction>
#include <QPlainTextEdit>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ScriptedLines.h"
#include "settings/SettingsFile.h"
#include "shell/Main.h"
#include "telephony/Processor.h"
#include "tests/shell/GuiTest.h"

namespace {

const QStringList kStarted = {"Configuration loaded.", "Telephony Initialized.",
                              "Telephone line take over complete.", "Starting monitoring thread."};
const QString kClosed = "Monitoring thread closed";

class Monitoring : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove(settings);
    line = lines.AddLine("Voice");
  }
  void TearDown() override {
    form.reset();
    std::filesystem::remove(settings);
  }
  void ShowForm() {
    form = std::make_unique<TForm1>();  // writes the defaults: device 0, the scripted line
    form->show();
  }

  QStringList Log() {
    QString text = form->findChild<QPlainTextEdit*>("log")->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
  }
  bool LogReaches(const QStringList& expected) {
    return ProcessEventsUntil([&] { return Log().size() >= expected.size(); }) && Log() == expected;
  }
  // Activate1, Deactivate1, ToolButton1, ToolButton2.
  std::vector<bool> Enabled() {
    return {form->findChild<QAction*>("Activate1")->isEnabled(),
            form->findChild<QAction*>("Deactivate1")->isEnabled(),
            form->findChild<QToolButton*>("ToolButton1")->isEnabled(),
            form->findChild<QToolButton*>("ToolButton2")->isEnabled()};
  }
  void Activate() { form->findChild<QAction*>("Activate1")->trigger(); }
  void Deactivate() { form->findChild<QToolButton*>("ToolButton2")->click(); }

  const std::vector<bool> idle = {true, false, true, false};
  const std::vector<bool> monitoring = {false, true, false, true};
  tapi::script::ScriptedLines lines;
  std::shared_ptr<tapi::script::ScriptLine> line;
  const std::string settings = SettingsFilePath();
  std::unique_ptr<TForm1> form;
};

TEST_F(Monitoring, ActivateAndDeactivateSwapTheControlsEachTime) {
  ShowForm();
  QStringList expected;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round % 2 == 0) {
      Activate();
    } else {
      form->findChild<QToolButton*>("ToolButton1")->click();
    }
    EXPECT_EQ(Enabled(), monitoring);
    expected << kStarted;
    ASSERT_TRUE(LogReaches(expected));
    EXPECT_TRUE(line->IsOpen());

    if (round % 2 == 0) {
      Deactivate();
    } else {
      form->findChild<QAction*>("Deactivate1")->trigger();
    }
    // Deactivate only asks: the monitor's closing line comes after it has returned.
    EXPECT_EQ(Enabled(), idle);
    expected << kClosed;
    ASSERT_TRUE(LogReaches(expected));
    EXPECT_TRUE(ProcessEventsUntil([&] { return !line->IsOpen(); }));
  }
}

TEST_F(Monitoring, AMonitorThatEndsByItselfLeavesTheWindowMonitoringUntilDeactivate) {
  ShowForm();
  std::ofstream(settings, std::ios::binary | std::ios::trunc)
      << "[main]\r\ntimeout=soon\r\noptions=3\r\ndevice=0\r\n";
  Activate();
  ASSERT_TRUE(LogReaches({"Invalid configuration"}));
  EXPECT_TRUE(ProcessEventsUntil([&] { return ActiveProcessor->Finished(); }));
  EXPECT_EQ(Enabled(), monitoring);
  Deactivate();
  EXPECT_EQ(Enabled(), idle);
  EXPECT_EQ(Log(), QStringList({"Invalid configuration"}));
}

TEST_F(Monitoring, ActivateRightAfterDeactivateStartsTheNextMonitorAtOnce) {
  ShowForm();
  Activate();
  ASSERT_TRUE(LogReaches(kStarted));
  TeleProcessor* first = ActiveProcessor;
  Deactivate();
  Activate();
  EXPECT_NE(ActiveProcessor, first);
  EXPECT_EQ(Enabled(), monitoring);
  // The line has one owner: the new monitor takes it once the previous one has let go.
  ASSERT_TRUE(LogReaches(kStarted + QStringList{kClosed} + kStarted));
  EXPECT_TRUE(line->IsOpen());
}

TEST_F(Monitoring, ClosingTheWindowStopsTheMonitorWhileItsLastLinesStillArrive) {
  ShowForm();
  Activate();
  ASSERT_TRUE(LogReaches(kStarted));
  tapi::ProviderCallId call = line->Offer("5550100");
  line->Ring();
  ASSERT_TRUE(ProcessEventsUntil([&] { return line->Trace(call).answers == 1; }));
  form->close();
  EXPECT_FALSE(line->IsOpen());
  EXPECT_GE(line->Trace(call).drops, 1);
  EXPECT_EQ(Log().last(), kClosed);
  EXPECT_TRUE(Log().contains("Call closed."));
}

TEST_F(Monitoring, DestroyingTheWindowWhileMonitoringReleasesTheLine) {
  ShowForm();
  Activate();
  ASSERT_TRUE(LogReaches(kStarted));
  form.reset();
  EXPECT_FALSE(line->IsOpen());
  EXPECT_EQ(ActiveProcessor, nullptr);
}

}  // namespace
