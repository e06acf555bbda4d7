#pragma once
// baresip, an independent softphone, run without a terminal and steered through its
// ctrl_tcp module (netstring JSON: dial, sndcode, hangup, quit). Its aufile module speaks a
// WAVE file into the call; its sndfile module records what it hears.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace e2e {

// What a test adds to baresip's settings: lines of its config (sip_certificate, sip_cafile)
// and parameters of its account (";mediaenc=srtp").
struct BaresipSetup {
  std::string config;
  std::string accountParams;
};

class Baresip {
 public:
  // `speak`: the WAVE file it sends (it hangs up when the file ends, so a long one).
  Baresip(const peers::TempFolder& folder, const std::string& speak,
          const BaresipSetup& setup = {});
  ~Baresip();

  bool Connected() const { return control_ >= 0; }
  void Command(const std::string& command, const std::string& params = "");
  // Waits for an event of this type ("CALL_ESTABLISHED", "CALL_CLOSED", ...).
  bool WaitForEvent(const std::string& type,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Quits and waits for the process: its recordings are complete afterwards.
  void Quit();
  // What it heard in its last call (16-bit samples, 8 kHz).
  std::vector<std::int16_t> Heard() const;
  std::string Diagnostics() const;

 private:
  void Read();

  const peers::TempFolder& folder_;
  std::string recordings_;
  std::unique_ptr<peers::ChildProcess> process_;
  int control_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  bool quitting_ = false;
};

}  // namespace e2e
