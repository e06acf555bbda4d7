#include "ScriptedLines.h"

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/tapi/TelephonyService.h"

namespace tapi::script {

ScriptedLines::ScriptedLines() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-lines-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  folder_ = pattern + "/";
  linesFile_ = folder_ + "lines.ini";
  RegisterScriptLineProvider();
  Write();
  SetLinesFile(linesFile_);
}

ScriptedLines::~ScriptedLines() {
  EndAllSessions();
  SetLinesFile("");
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::shared_ptr<ScriptLine> ScriptedLines::AddLine(const std::string& name,
                                                   LineCapabilities capabilities) {
  // Unique across the process, so lines of an earlier test never answer for this one.
  static std::atomic<int> made = 0;
  std::string lineName = name + "#" + std::to_string(++made);
  auto line = ScriptLine::Create(lineName, capture_.Factory(), capabilities);
  lines_.push_back(line);
  AddText("[" + name + "]\ntype=script\nline=" + lineName + "\n");
  return line;
}

void ScriptedLines::AddText(const std::string& text) {
  text_ += text;
  Write();
}

void ScriptedLines::Write() {
  std::ofstream(linesFile_, std::ios::binary | std::ios::trunc) << text_;
}

}  // namespace tapi::script
