#include "QuorvaneConsole.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/WaveFileBuilder.h"

namespace e2e {

QuorvaneConsole::QuorvaneConsole(const peers::TempFolder& folder, const PollSetup& setup)
    : folder_(folder) {
  std::filesystem::copy_file(QUORVANE_EXECUTABLE, folder.File("quorvane"));
  folder.Write("lines.ini", setup.linesIni);
  ::chmod(folder.File("lines.ini").c_str(), 0600);
  auto bytes = [](const std::vector<std::uint8_t>& data) {
    return std::string(data.begin(), data.end());
  };
  folder.Write("welcome.wav", bytes(WaveFile8k(setup.greeting)));
  folder.Write("end.wav", bytes(WaveFile8k(setup.goodbye)));
  folder.Write("quorvane.INI", "[main]\nwelcome=" + folder.File("welcome.wav") +
                                   "\nbye=" + folder.File("end.wav") +
                                   "\ntimeout=" + std::to_string(setup.timeoutSeconds) +
                                   "\npoolfile=" + folder.File("pool.txt") +
                                   "\noptions=" + std::to_string(setup.options) + "\ndevice=0\n");
  process_ = std::make_unique<peers::ChildProcess>(
      "quorvane", std::vector<std::string>{folder.File("quorvane"), "--console"}, folder.Path());
}

QuorvaneConsole::~QuorvaneConsole() { process_->Stop(); }

std::vector<std::string> QuorvaneConsole::Log() const {
  std::vector<std::string> lines;
  std::istringstream text(process_->Output());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

bool QuorvaneConsole::WaitForLine(const std::string& line,
                                  std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const std::string& logged : Log()) {
      if (logged == line) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool QuorvaneConsole::WaitForError(const std::string& text,
                                   std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (process_->Errors().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int QuorvaneConsole::Stop() { return process_->Stop(); }

std::string QuorvaneConsole::Pool() const { return peers::ReadFile(folder_.File("pool.txt")); }

std::string QuorvaneConsole::Diagnostics() const {
  return "quorvane's log:\n" + process_->Output() + "\nits standard error:\n" + process_->Errors();
}

std::vector<std::int16_t> Sweep(double seconds, double fromHz, double toHz, double amplitude) {
  std::vector<std::int16_t> samples;
  auto frames = static_cast<std::size_t>(seconds * 8000);
  double phase = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    double hz = fromHz + (toHz - fromHz) * static_cast<double>(i) / static_cast<double>(frames);
    phase += 2 * M_PI * hz / 8000;
    samples.push_back(static_cast<std::int16_t>(amplitude * std::sin(phase)));
  }
  return samples;
}

std::vector<std::uint8_t> WaveFile8k(const std::vector<std::int16_t>& samples) {
  wavefile::Bytes data;
  for (std::int16_t sample : samples) wavefile::PutLE16(data, static_cast<std::uint16_t>(sample));
  return wavefile::WaveFile(wavefile::SimpleFormat(1, 1, 8000, 16), data);
}

std::vector<std::int16_t> ReadWaveSamples(const std::string& path) {
  std::string file = peers::ReadFile(path);
  std::vector<std::int16_t> samples;
  auto le16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(file[at]) |
                                      static_cast<std::uint8_t>(file[at + 1]) << 8);
  };
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(le16(at)) | static_cast<std::uint32_t>(le16(at + 2)) << 16;
  };
  if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0) return samples;
  std::uint16_t channels = 1;
  for (std::size_t at = 12; at + 8 <= file.size();) {
    std::string id = file.substr(at, 4);
    std::size_t size = le32(at + 4);
    std::size_t body = at + 8;
    if (id == "fmt " && body + 4 <= file.size())
      channels = std::max<std::uint16_t>(1, le16(body + 2));
    if (id == "data") {
      // A recorder that never closed its file leaves the size at 0.
      std::size_t end = size == 0 || body + size > file.size() ? file.size() : body + size;
      for (std::size_t i = body; i + 2 * channels <= end; i += 2 * channels) {
        samples.push_back(static_cast<std::int16_t>(le16(i)));
      }
      break;
    }
    at = body + size + (size & 1);
  }
  return samples;
}

}  // namespace e2e
