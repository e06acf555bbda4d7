#pragma once
// A lines.ini of one test's own, in a folder of its own, whose `type=script` sections are
// lines the test drives. The service reads it at its next first session; the fixture ends
// every session when it goes, so the next test starts from a fresh list.
#include <memory>
#include <string>
#include <vector>

#include "platform/tapi/script/ScriptLine.h"
#include "platform/wave/CaptureDevice.h"

namespace tapi::script {

class ScriptedLines {
 public:
  ScriptedLines();
  ~ScriptedLines();
  ScriptedLines(const ScriptedLines&) = delete;
  ScriptedLines& operator=(const ScriptedLines&) = delete;

  // Appends section [name] as the next device; its calls play to `capture`.
  std::shared_ptr<ScriptLine> AddLine(const std::string& name,
                                      LineCapabilities capabilities = {
                                          "Script line", "Script", LINEMEDIAMODE_AUTOMATEDVOICE});
  // Appends text as it stands (sections of other types, broken ones).
  void AddText(const std::string& text);

  const std::string& Folder() const { return folder_; }
  const std::string& LinesFile() const { return linesFile_; }
  wave::CaptureDevice& Capture() { return capture_; }

 private:
  void Write();

  std::string folder_;
  std::string linesFile_;
  std::string text_;
  wave::CaptureDevice capture_;
  std::vector<std::shared_ptr<ScriptLine>> lines_;
};

}  // namespace tapi::script
