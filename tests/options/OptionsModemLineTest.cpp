// The Options dialog on a lines.ini with a voice modem line (the emulator's pty) beside a
// line without voice: the modem is listed as a voice line, under the model it reports.
#include <gtest/gtest.h>

#include <QTreeWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ModemEmulator.h"
#include "ScriptedLines.h"
#include "options/Options.h"
#include "platform/tapi/modem/ModemProvider.h"
#include "settings/SettingsFile.h"

namespace {

TEST(OptionsModemLine, ListsTheModemLineAsAVoiceLine) {
  std::filesystem::remove(SettingsFilePath());
  modem::ModemEmulator emulator(modem::FindModemProfile("conexant"));
  RegisterModemLineProvider();
  tapi::script::ScriptedLines lines;
  lines.AddLine("data only", {"Data modem", "Script", LINEMEDIAMODE_DATAMODEM});
  lines.AddText("[voice modem]\ntype=modem\nport=" + emulator.SlavePath() + "\n");

  auto dialog = std::make_unique<TForm3>();
  dialog->show();
  auto* list = dialog->findChild<QTreeWidget*>("ListView1");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->topLevelItemCount(), 1);
  QTreeWidgetItem* row = list->topLevelItem(0);
  EXPECT_EQ(row->text(0).toStdString(), "1");
  EXPECT_EQ(row->text(1).toStdString(), "voice modem");
  // The modem names itself (AT+FMI?, AT+FMM?) when the line is listed.
  const modem::ModemProfile& profile = emulator.Profile();
  EXPECT_EQ(row->text(2).toStdString(), "Voice modem " + profile.manufacturer + " " +
                                            profile.model + " on " + emulator.SlavePath());
  dialog.reset();
  std::filesystem::remove(SettingsFilePath());
}

// Modem lines whose port is missing: a device that never was, and a by-id link left behind
// by a modem that was unplugged. Both are listed, marked as not present, and a modem that
// comes back is named at the next showing.
TEST(OptionsModemLine, MarksAModemLineWhosePortIsMissingAsNotPresent) {
  std::filesystem::remove(SettingsFilePath());
  modem::ModemEmulator emulator(modem::FindModemProfile("conexant"));
  RegisterModemLineProvider();
  tapi::script::ScriptedLines lines;
  const std::filesystem::path folder(lines.Folder());
  const std::string missing = folder / "ttyACM9";
  const std::string link = folder / "usb-Conexant_USB_Modem-if00";
  std::filesystem::create_symlink(folder / "ttyACM8", link);
  lines.AddText("[there]\ntype=modem\nport=" + emulator.SlavePath() + "\n");
  lines.AddText("[missing]\ntype=modem\nport=" + missing + "\n");
  lines.AddText("[unplugged]\ntype=modem\nport=" + link + "\n");
  const modem::ModemProfile& profile = emulator.Profile();
  const std::string model = profile.manufacturer + " " + profile.model;

  auto providers = [] {
    auto dialog = std::make_unique<TForm3>();
    dialog->show();
    auto* list = dialog->findChild<QTreeWidget*>("ListView1");
    std::vector<std::string> texts;
    for (int row = 0; list && row < list->topLevelItemCount(); ++row) {
      texts.push_back(list->topLevelItem(row)->text(2).toStdString());
    }
    return texts;
  };
  EXPECT_EQ(providers(), (std::vector<std::string>{
                             "Voice modem " + model + " on " + emulator.SlavePath(),
                             "Voice modem on " + missing + " (not present)",
                             "Voice modem on " + link + " (not present)",
                         }));

  // The modem is plugged in again under the name its link points to.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(emulator.SlavePath(), link);
  EXPECT_EQ(providers().at(2), "Voice modem " + model + " on " + link);
  std::filesystem::remove(SettingsFilePath());
}

}  // namespace
