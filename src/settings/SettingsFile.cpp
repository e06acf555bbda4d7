#include "settings/SettingsFile.h"

#include <unistd.h>

#include <sys/stat.h>
#include <charconv>
#include <limits>

#include "platform/ini/TIniFile.h"

std::string ExecutablePath() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

std::string ExecutableFolder() {
  std::string path = ExecutablePath();
  return path.substr(0, path.rfind('/') + 1);
}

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
  TIniFile ini(settingsPath);
  ini.WriteString(kSettingsSection, "welcome", exeFolder + "welcome.wav");
  ini.WriteString(kSettingsSection, "bye", exeFolder + "end.wav");
  ini.WriteString(kSettingsSection, "timeout", "5");
  ini.WriteString(kSettingsSection, "poolfile", exeFolder + "pool.txt");
  ini.WriteString(kSettingsSection, "options", "3");
  ini.WriteString(kSettingsSection, "device", "0");
}

DialogSettings ReadDialogSettings(const std::string& settingsPath) {
  TIniFile ini(settingsPath);
  DialogSettings values;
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
  TIniFile ini(settingsPath);
  ini.WriteString(kSettingsSection, "welcome", values.welcome);
  ini.WriteString(kSettingsSection, "bye", values.bye);
  ini.WriteString(kSettingsSection, "timeout", values.timeout);
  ini.WriteString(kSettingsSection, "poolfile", values.poolfile);
  ini.WriteString(kSettingsSection, "options", values.options);
  if (writeDevice) ini.WriteString(kSettingsSection, "device", values.device);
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
