#pragma once
// The six settings of section "main" in the INI file beside the executable, and the four
// passes that read and write them.
#include <cstdint>
#include <string>

#include "platform/files/ExecutablePath.h"

inline constexpr const char* kSettingsSection = "main";

// The executable's path with its extension replaced by ".INI".
std::string SettingsFilePath();

// First start: when no file of that path exists, writes the six defaults in their order.
// An existing file, whatever it holds, is left alone. A write that fails is said on
// standard error, as in the dialog's save.
void WriteFirstStartDefaults(const std::string& settingsPath, const std::string& exeFolder);

// The dialog's passes: every value as text, missing keys as "".
struct DialogSettings {
  std::string welcome, bye, timeout, poolfile, options, device;
};
DialogSettings ReadDialogSettings(const std::string& settingsPath);
// Writes welcome, bye, timeout, poolfile and options, then device only when writeDevice.
void WriteDialogSettings(const std::string& settingsPath, const DialogSettings& values,
                         bool writeDevice);

// A decimal integer with an optional sign that fits 32 signed bits; nothing else.
bool StrToInt32(const std::string& text, std::int32_t* value);

// The line monitor's copy.
struct MonitorSettings {
  std::string welcome, bye, poolfile;
  std::int32_t timeout = 0, options = 0, device = 0;
};
// Reads welcome, bye, timeout, options, device, poolfile in that order. The first number
// that does not convert ends the pass with false; the keys after it are not read. A file
// that exists but cannot be read fails before any key, said on standard error.
bool LoadMonitorSettings(const std::string& settingsPath, MonitorSettings* settings);
