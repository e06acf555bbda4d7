// The Options dialog on a lines.ini with a voice modem line (the emulator's pty) beside a
// line without voice: the modem is listed as a voice line, under the model it reports.
#include <gtest/gtest.h>

#include <QTreeWidget>
#include <filesystem>
#include <memory>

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

}  // namespace
