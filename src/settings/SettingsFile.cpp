#include "settings/SettingsFile.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <limits>

#include "platform/ini/TIniFile.h"

namespace {

// Said once per pass on standard error: the activity log has no words for it, and an
// operator must learn why the settings were not read or not saved.
bool ReadableOrSaid(const TIniFile& ini) {
  std::string why;
  if (ini.Readable(&why)) return true;
  std::fprintf(stderr, "settings: %s cannot be read: %s\n", ini.FileName().c_str(), why.c_str());
  return false;
}

class SettingsWriter {
 public:
  SettingsWriter(const std::string& path, const char* what) : ini_(path), what_(what) {}
  void Write(const char* key, const std::string& value) {
    if (ini_.WriteString(kSettingsSection, key, value) || said_) return;
    std::fprintf(stderr, "settings: %s: %s not saved: %s\n", ini_.FileName().c_str(), what_,
                 ini_.WriteFailure().c_str());
    said_ = true;
  }

 private:
  TIniFile ini_;
  const char* what_;
  bool said_ = false;
};

}  // namespace

std::string SettingsFilePath() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  return path + ".INI";
}

void WriteFirstStartDefaults(const std::string& settingsPath, const std::string& exeFolder) {
  struct stat existing {};
  if (::stat(settingsPath.c_str(), &existing) == 0) return;
  SettingsWriter ini(settingsPath, "the defaults were");
  ini.Write("welcome", exeFolder + "welcome.wav");
  ini.Write("bye", exeFolder + "end.wav");
  ini.Write("timeout", "5");
  ini.Write("poolfile", exeFolder + "pool.txt");
  ini.Write("options", "3");
  ini.Write("device", "0");
}

DialogSettings ReadDialogSettings(const std::string& settingsPath) {
  TIniFile ini(settingsPath);
  DialogSettings values;
  ReadableOrSaid(ini);
  values.welcome = ini.ReadString(kSettingsSection, "welcome", "");
  values.bye = ini.ReadString(kSettingsSection, "bye", "");
  values.timeout = ini.ReadString(kSettingsSection, "timeout", "");
  values.poolfile = ini.ReadString(kSettingsSection, "poolfile", "");
  values.options = ini.ReadString(kSettingsSection, "options", "");
  values.device = ini.ReadString(kSettingsSection, "device", "");
  return values;
}

void WriteDialogSettings(const std::string& settingsPath, const DialogSettings& values,
                         bool writeDevice) {
  SettingsWriter ini(settingsPath, "the settings were");
  ini.Write("welcome", values.welcome);
  ini.Write("bye", values.bye);
  ini.Write("timeout", values.timeout);
  ini.Write("poolfile", values.poolfile);
  ini.Write("options", values.options);
  if (writeDevice) ini.Write("device", values.device);
}

bool StrToInt32(const std::string& text, std::int32_t* value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  bool negative = false;
  if (begin != end && (*begin == '+' || *begin == '-')) negative = *begin++ == '-';
  if (begin == end || *begin < '0' || *begin > '9') return false;
  std::int64_t magnitude = 0;
  auto [stop, error] = std::from_chars(begin, end, magnitude);
  if (error != std::errc() || stop != end) return false;
  std::int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue < std::numeric_limits<std::int32_t>::min() ||
      signedValue > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  *value = static_cast<std::int32_t>(signedValue);
  return true;
}

bool LoadMonitorSettings(const std::string& settingsPath, MonitorSettings* settings) {
  TIniFile ini(settingsPath);
  if (!ReadableOrSaid(ini)) return false;
  settings->welcome = ini.ReadString(kSettingsSection, "welcome", "");
  settings->bye = ini.ReadString(kSettingsSection, "bye", "");
  if (!StrToInt32(ini.ReadString(kSettingsSection, "timeout", ""), &settings->timeout)) {
    return false;
  }
  if (!StrToInt32(ini.ReadString(kSettingsSection, "options", ""), &settings->options)) {
    return false;
  }
  if (!StrToInt32(ini.ReadString(kSettingsSection, "device", ""), &settings->device)) {
    return false;
  }
  settings->poolfile = ini.ReadString(kSettingsSection, "poolfile", "");
  return true;
}
