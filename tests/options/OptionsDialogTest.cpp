#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedLines.h"
#include "options/FilePrompt.h"
#include "options/Options.h"
#include "platform/tapi/TelephonyService.h"
#include "platform/threads/MessageWindow.h"
#include "platform/threads/WorkerMessages.h"
#include "settings/SettingsFile.h"
#include "shell/Main.h"
#include "tests/shell/GuiTest.h"

namespace {

using tapi::LineCapabilities;

constexpr DWORD kVoice = LINEMEDIAMODE_AUTOMATEDVOICE;
constexpr DWORD kDataOnly = LINEMEDIAMODE_DATAMODEM;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Settings(const std::string& timeout, const std::string& options,
                     const std::string& device) {
  return "[main]\r\nwelcome=/polls/welcome.wav\r\nbye=/polls/end.wav\r\ntimeout=" + timeout +
         "\r\npoolfile=/polls/pool.txt\r\noptions=" + options + "\r\ndevice=" + device + "\r\n";
}

struct Row {
  QString id, device, provider;
  bool operator==(const Row&) const = default;
  friend void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << row.id.toStdString() << ", " << row.device.toStdString() << ", "
         << row.provider.toStdString() << "}";
  }
};

class OptionsDialog : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove(settings); }
  void TearDown() override {
    PromptForFileName = previousPrompt;
    std::filesystem::remove(settings);
  }

  void WriteSettings(const std::string& text) {
    std::ofstream(settings, std::ios::binary | std::ios::trunc) << text;
  }
  std::unique_ptr<TForm3> Show() {
    auto dialog = std::make_unique<TForm3>();
    dialog->show();
    return dialog;
  }

  template <class T>
  static T* Find(QWidget* dialog, const char* name) {
    T* child = dialog->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  static std::vector<Row> Rows(QWidget* dialog) {
    auto* list = Find<QTreeWidget>(dialog, "ListView1");
    std::vector<Row> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list->topLevelItem(i);
      rows.push_back({item->text(0), item->text(1), item->text(2)});
    }
    return rows;
  }
  // The caption of the selected row; "" for none.
  static QString SelectedRow(QWidget* dialog) {
    QList<QTreeWidgetItem*> selected = Find<QTreeWidget>(dialog, "ListView1")->selectedItems();
    EXPECT_LE(selected.size(), 1);
    return selected.isEmpty() ? QString() : selected.first()->text(0);
  }
  static QString Text(QWidget* dialog, const char* edit) {
    return Find<QLineEdit>(dialog, edit)->text();
  }
  static void Save(QWidget* dialog) {
    Find<QPushButton>(dialog, "Button1")->click();
    EXPECT_FALSE(dialog->isVisible());
  }

  tapi::script::ScriptedLines lines;
  const std::string settings = SettingsFilePath();
  const FilePrompt previousPrompt = PromptForFileName;
};

TEST_F(OptionsDialog, ListsTheVoiceLinesOnly) {
  struct Line {
    const char* name;
    LineCapabilities capabilities;
  };
  struct Case {
    const char* what;
    std::vector<Line> lines;
    std::vector<Row> rows;
  };
  const std::string longName(400, 'n');
  const Case cases[] = {
      {"no lines", {}, {}},
      {"a voice line and a data-only line",
       {{"Voice", {"Voice modem", "Script, for tests", kVoice}},
        {"Data", {"Data modem", "Script", kDataOnly}}},
       {{"0", "Voice modem", "Script, for tests"}}},
      {"empty line name and provider", {{"Blank", {"", "", kVoice}}}, {{"0", "", ""}}},
      {"a record larger than its first size",
       {{"Long", {longName, "Script", kVoice | kDataOnly}}},
       {{"0", QString::fromStdString(longName), "Script"}}},
      {"voice lines around a data line",
       {{"A", {"Line A", "Script", kVoice}},
        {"B", {"Line B", "Script", kDataOnly}},
        {"C", {"Line C", "Script", kVoice}}},
       {{"0", "Line A", "Script"}, {"2", "Line C", "Script"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tapi::script::ScriptedLines scripted;
    for (const Line& line : c.lines) scripted.AddLine(line.name, line.capabilities);
    EXPECT_EQ(Rows(Show().get()), c.rows);
  }
}

TEST_F(OptionsDialog, EachShowingListsTheLinesAfresh) {
  lines.AddLine("First");
  auto dialog = Show();
  EXPECT_EQ(Rows(dialog.get()).size(), 1u);
  dialog->hide();
  // Seen only when the dialog's previous session has ended.
  lines.AddLine("Second");
  dialog->show();
  EXPECT_EQ(Rows(dialog.get()).size(), 2u);
}

TEST_F(OptionsDialog, DefaultSettingsAreShownAndSavedBackByteForByte) {
  lines.AddLine("Voice");
  WriteFirstStartDefaults(settings, ExecutableFolder());
  const std::string before = ReadFile(settings);
  auto dialog = Show();
  const QString folder = QString::fromStdString(ExecutableFolder());
  EXPECT_EQ(Text(dialog.get(), "Edit1"), folder + "welcome.wav");
  EXPECT_EQ(Text(dialog.get(), "Edit2"), folder + "end.wav");
  EXPECT_EQ(Text(dialog.get(), "Edit3"), "5");
  EXPECT_EQ(Text(dialog.get(), "Edit4"), folder + "pool.txt");
  EXPECT_EQ(Find<QComboBox>(dialog.get(), "ComboBox1")->currentText(), "3");
  EXPECT_EQ(SelectedRow(dialog.get()), "0");
  Save(dialog.get());
  EXPECT_EQ(ReadFile(settings), before);
}

TEST_F(OptionsDialog, TheConfiguredDeviceAndOptionsAreMatchedByExactText) {
  struct Case {
    std::string options, device;
    QString shownOptions, selectedRow;
  };
  const Case cases[] = {
      {"9", "2", "9", "2"}, {"2", "0", "2", "0"}, {"12", "1", "", "1"},
      {"3", "01", "3", ""}, {"03", "7", "", ""},  {"", "", "", ""},
  };
  for (int i = 0; i < 3; ++i) lines.AddLine("Voice" + std::to_string(i));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + "/" + c.device);
    WriteSettings(Settings("5", c.options, c.device));
    auto dialog = Show();
    EXPECT_EQ(Find<QComboBox>(dialog.get(), "ComboBox1")->currentText(), c.shownOptions);
    EXPECT_EQ(SelectedRow(dialog.get()), c.selectedRow);
  }
}

TEST_F(OptionsDialog, SaveWritesTheControlsAsTheyStandAndTheDeviceOnlyWithARowSelected) {
  lines.AddLine("Voice");
  lines.AddLine("Other voice");
  struct Case {
    const char* what;
    std::string file;
    std::function<void(QWidget*)> edit;
    std::string saved;
  };
  const Case cases[] = {
      {"options and device that select nothing", Settings("5", "12", "01"), nullptr,
       Settings("5", "", "01")},
      {"a timeout that is no number, and another row chosen", Settings("x5", "4", "0"),
       [](QWidget* d) {
         auto* list = Find<QTreeWidget>(d, "ListView1");
         list->setCurrentItem(list->topLevelItem(1));
       },
       Settings("x5", "4", "1")},
      {"typed texts and another option", Settings("5", "3", "0"),
       [](QWidget* d) {
         Find<QLineEdit>(d, "Edit3")->setText("30");
         Find<QComboBox>(d, "ComboBox1")->setCurrentIndex(5);
       },
       Settings("30", "7", "0")},
      {"a device key at the top, kept in place", "[main]\r\ndevice=9\r\ncomment=kept\r\n",
       [](QWidget* d) { Find<QLineEdit>(d, "Edit1")->setText("/w.wav"); },
       "[main]\r\ndevice=9\r\ncomment=kept\r\nwelcome=/w.wav\r\nbye=\r\ntimeout=\r\npoolfile=\r\n"
       "options=\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSettings(c.file);
    auto dialog = Show();
    if (c.edit) c.edit(dialog.get());
    Save(dialog.get());
    EXPECT_EQ(ReadFile(settings), c.saved);
  }
}

TEST_F(OptionsDialog, ValuesKeepTheirBytesUnlessTheOperatorChangesThem) {
  lines.AddLine("Voice");
  auto file = [](const std::string& welcome, const std::string& bye, const std::string& pool) {
    return "[main]\r\nwelcome=" + welcome + "\r\nbye=" + bye + "\r\ntimeout=5\r\npoolfile=" + pool +
           "\r\noptions=3\r\ndevice=0\r\n";
  };
  // Latin-1, UTF-8, and bytes that are neither text.
  const std::string latin1 = "/w/caf\xe9.wav", utf8 = "/w/caf\xc3\xa9.wav", odd = "/p/\xff\x80.txt";
  const QString cafe = QString::fromUtf8("/w/caf\xc3\xa9.wav");
  struct Case {
    const char* what;
    std::function<void(QWidget*)> edit;
    std::string saved;
  };
  const Case cases[] = {
      {"saved unchanged", nullptr, file(latin1, utf8, odd)},
      {"typed over and back",
       [&](QWidget* d) {
         Find<QLineEdit>(d, "Edit1")->setText("/x.wav");
         Find<QLineEdit>(d, "Edit1")->setText(cafe);
       },
       file(latin1, utf8, odd)},
      {"edited, each in its own encoding",
       [](QWidget* d) {
         Find<QLineEdit>(d, "Edit1")->setText(QString::fromUtf8("/w/th\xc3\xa9.wav"));
         Find<QLineEdit>(d, "Edit2")->setText(QString::fromUtf8("/w/th\xc3\xa9.wav"));
       },
       file("/w/th\xe9.wav", "/w/th\xc3\xa9.wav", odd)},
      {"edited with a character Latin-1 lacks",
       [](QWidget* d) {
         Find<QLineEdit>(d, "Edit1")->setText(QString::fromUtf8("/w/caf\xc3\xa9\xe2\x82\xac.wav"));
       },
       file("/w/caf\xc3\xa9\xe2\x82\xac.wav", utf8, odd)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSettings(file(latin1, utf8, odd));
    auto dialog = Show();
    EXPECT_EQ(Text(dialog.get(), "Edit1"), cafe);
    EXPECT_EQ(Text(dialog.get(), "Edit2"), cafe);
    EXPECT_EQ(Text(dialog.get(), "Edit4"), QString::fromUtf8("/p/\xc3\xbf\xc2\x80.txt"));
    if (c.edit) c.edit(dialog.get());
    Save(dialog.get());
    EXPECT_EQ(ReadFile(settings), c.saved);
  }
}

TEST_F(OptionsDialog, WithoutLinesSaveLeavesTheDeviceAlone) {
  for (bool serviceStarts : {true, false}) {
    SCOPED_TRACE(serviceStarts ? "no lines" : "a service that cannot start");
    tapi::script::ScriptedLines scripted;
    if (!serviceStarts) tapi::SetLinesFile(scripted.Folder());  // a folder cannot be read
    WriteSettings(Settings("5", "3", "4"));
    auto dialog = Show();
    EXPECT_TRUE(Rows(dialog.get()).empty());
    Find<QLineEdit>(dialog.get(), "Edit3")->setText("9");
    Save(dialog.get());
    EXPECT_EQ(ReadFile(settings), Settings("9", "3", "4"));
  }
}

TEST_F(OptionsDialog, AMissingFileShowsEmptyControls) {
  lines.AddLine("Voice");
  auto dialog = Show();
  for (const char* edit : {"Edit1", "Edit2", "Edit3", "Edit4"}) {
    EXPECT_TRUE(Text(dialog.get(), edit).isEmpty()) << edit;
  }
  EXPECT_EQ(Find<QComboBox>(dialog.get(), "ComboBox1")->currentIndex(), -1);
  EXPECT_EQ(SelectedRow(dialog.get()), "");
  EXPECT_FALSE(std::filesystem::exists(settings));
}

TEST_F(OptionsDialog, CancelTheCloseBoxAndKeysWriteNothing) {
  lines.AddLine("Voice");
  const std::string file = Settings("5", "3", "0");
  WriteSettings(file);
  auto dialog = Show();
  auto editEverything = [&] {
    Find<QLineEdit>(dialog.get(), "Edit1")->setText("/elsewhere.wav");
    Find<QLineEdit>(dialog.get(), "Edit3")->setText("99");
    Find<QComboBox>(dialog.get(), "ComboBox1")->setCurrentIndex(0);
    Find<QTreeWidget>(dialog.get(), "ListView1")->clearSelection();
  };
  // Neither button is bound to Escape or Enter.
  editEverything();
  for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &press);
    EXPECT_TRUE(dialog->isVisible()) << key;
  }
  const std::vector<std::function<void()>> closings = {
      [&] { Find<QPushButton>(dialog.get(), "Button2")->click(); },
      [&] { dialog->close(); },
  };
  for (const auto& close : closings) {
    if (!dialog->isVisible()) dialog->show();
    editEverything();
    close();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(ReadFile(settings), file);
    // The next showing shows the file again.
    dialog->show();
    EXPECT_EQ(Text(dialog.get(), "Edit1"), "/polls/welcome.wav");
    EXPECT_EQ(Text(dialog.get(), "Edit3"), "5");
    EXPECT_EQ(SelectedRow(dialog.get()), "0");
  }
}

TEST_F(OptionsDialog, TheFilePromptFillsOnlyItsOwnEditBox) {
  const std::string file = Settings("5", "3", "0");
  WriteSettings(file);
  std::vector<FilePromptRequest> asked;
  QString answer;
  PromptForFileName = [&](QWidget* parent, FilePromptRequest& request) {
    EXPECT_NE(parent, nullptr);
    asked.push_back(request);
    if (answer.isEmpty()) return false;
    request.fileName = answer;
    return true;
  };
  auto dialog = Show();
  answer = "/chosen/greeting.wav";
  Find<QToolButton>(dialog.get(), "SpeedButton1")->click();
  EXPECT_EQ(Text(dialog.get(), "Edit1"), "/chosen/greeting.wav");
  EXPECT_EQ(Text(dialog.get(), "Edit2"), "/polls/end.wav");
  answer = "/chosen/goodbye.wav";
  Find<QToolButton>(dialog.get(), "SpeedButton2")->click();
  EXPECT_EQ(Text(dialog.get(), "Edit1"), "/chosen/greeting.wav");
  EXPECT_EQ(Text(dialog.get(), "Edit2"), "/chosen/goodbye.wav");
  answer.clear();  // cancelled
  Find<QToolButton>(dialog.get(), "SpeedButton1")->click();
  EXPECT_EQ(Text(dialog.get(), "Edit1"), "/chosen/greeting.wav");
  EXPECT_EQ(ReadFile(settings), file);

  ASSERT_EQ(asked.size(), 3u);
  for (const FilePromptRequest& request : asked) {
    EXPECT_EQ(request.title, "Select Wave File");
    EXPECT_EQ(request.filter, "Wave Files (*.wav)");
    EXPECT_EQ(request.defaultExt, "wav");
    EXPECT_TRUE(request.fileName.isEmpty());  // never starts from the file in the box
    EXPECT_TRUE(request.initialDir.isEmpty());
    EXPECT_FALSE(request.saveDialog);
  }
}

TEST_F(OptionsDialog, TheMainWindowOpensANewDialogEachTimeWhileLogLinesStillArrive) {
  lines.AddLine("Voice");
  WriteSettings(Settings("5", "3", "0"));
  TForm1 form;
  form.show();
  std::vector<TForm3*> opened;
  const std::vector<std::string> timeouts = {"7", "8"};
  for (const std::string& timeout : timeouts) {
    WriteSettings(Settings(timeout, "3", "0"));
    const std::string line = "while Options is open, timeout " + timeout;
    WhenModalShows([&](QWidget* modal) {
      auto* dialog = qobject_cast<TForm3*>(modal);
      ASSERT_NE(dialog, nullptr);
      opened.push_back(dialog);
      EXPECT_EQ(dialog, Form3);
      EXPECT_EQ(Text(dialog, "Edit3"), QString::fromStdString(timeout));
      std::atomic<bool> returned{false};
      std::thread worker([&] {
        SendMessageA(GetMainWindow(), WM_LOG_MESSAGE, reinterpret_cast<WPARAM>(line.c_str()), 0);
        returned = true;
      });
      EXPECT_TRUE(ProcessEventsUntil([&] { return returned.load(); }));
      worker.join();
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_TRUE(form.findChild<QPlainTextEdit*>("log")->toPlainText().endsWith(
          QString::fromStdString(line)));
      Find<QPushButton>(dialog, "Button2")->click();
    });
    if (timeout == "7") {
      form.findChild<QAction*>("Options1")->trigger();
    } else {
      form.findChild<QToolButton*>("ToolButton4")->click();
    }
  }
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[0], opened[1]);
}

}  // namespace
