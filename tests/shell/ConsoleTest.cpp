// The console front end run as a program: from a folder of its own, with its settings file
// and lines.ini beside it, its output read from a pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/WaveFileBuilder.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 30s;

const Strings kCleanStart = {"Configuration loaded.", "Telephony Initialized.",
                             "Telephone line take over complete.", "Starting monitoring thread."};

// A running program whose standard output and error this test reads.
class Child {
 public:
  explicit Child(const std::string& program, const std::vector<std::string>& args = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (!exitCode_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // Reads output until `line` is a whole line of it.
  bool WaitForLine(const std::string& line) {
    auto deadline = Clock::now() + kWait;
    while (!HasLine(line)) {
      if (Clock::now() > deadline || !Read(deadline)) return HasLine(line);
    }
    return true;
  }
  void Signal(int signal) { ::kill(pid_, signal); }
  // The exit code once the program has ended and its output is read; none when it had
  // not ended in time.
  std::optional<int> WaitForExit() {
    auto deadline = Clock::now() + kWait;
    while (Read(deadline)) {
    }
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitCode_;
  }
  Strings Lines() const {
    Strings lines;
    std::istringstream in(out_text_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  const std::string& Output() const { return out_text_; }
  const std::string& Errors() const { return err_text_; }

 private:
  bool HasLine(const std::string& line) const {
    Strings lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Takes what is there, waiting until the deadline; false once both pipes are at their end.
  bool Read(Clock::time_point deadline) {
    if (outDone_ && errDone_) return false;
    pollfd fds[2] = {{outDone_ ? -1 : out_, POLLIN, 0}, {errDone_ ? -1 : err_, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (::poll(fds, 2, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return false;
    char buffer[4096];
    if (fds[0].revents != 0) {
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        outDone_ = true;
      } else {
        out_text_.append(buffer, static_cast<size_t>(n));
      }
    }
    if (fds[1].revents != 0) {
      ssize_t n = ::read(err_, buffer, sizeof buffer);
      if (n <= 0) {
        errDone_ = true;
      } else {
        err_text_.append(buffer, static_cast<size_t>(n));
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool outDone_ = false, errDone_ = false;
  std::string out_text_, err_text_;
  std::optional<int> exitCode_;
};

// A folder with a copy of a program (settings are found beside the real file of the
// running program, so a link would not do), its settings, prompts and lines.ini.
class Installation {
 public:
  explicit Installation(const std::string& program)
      : program_(folder_.Path(std::filesystem::path(program).filename().string())) {
    std::filesystem::copy_file(program, program_);
    wavefile::Bytes samples(800, 0);
    wavefile::Bytes prompt = wavefile::WaveFile(wavefile::SimpleFormat(1, 1, 8000, 8), samples);
    folder_.Write("welcome.wav", prompt);
    folder_.Write("end.wav", prompt);
  }
  void WriteSettings(const std::string& timeout = "1") {
    Write(program_ + ".INI", "[main]\nwelcome=" + Path("welcome.wav") + "\nbye=" + Path("end.wav") +
                                 "\ntimeout=" + timeout + "\npoolfile=" + Path("pool.txt") +
                                 "\noptions=3\ndevice=0\n");
  }
  void WriteLines(const std::string& text) { Write(Path("lines.ini"), text); }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string Path(const std::string& name) const { return folder_.Path(name); }
  const std::string& Program() const { return program_; }

 private:
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  wavefile::TempDir folder_;
  std::string program_;
};

Strings With(Strings lines, const Strings& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

TEST(Console, SettingsThatDoNotLoadEndItWithExitCode1) {
  Installation quorvane(QUORVANE_EXE);
  quorvane.WriteSettings("soon");
  quorvane.WriteLines("[Modem]\ntype=modem\n");
  Child child(quorvane.Program(), {"--console"});
  EXPECT_EQ(child.WaitForExit(), 1);
  EXPECT_EQ(child.Output(), "Invalid configuration\n");
}

TEST(Console, ALineThatDoesNotOpenEndsItWithExitCode1) {
  Installation quorvane(QUORVANE_EXE);
  quorvane.WriteSettings();
  quorvane.WriteLines("[Isdn]\ntype=isdn\n");
  Child child(quorvane.Program(), {"--console"});
  EXPECT_EQ(child.WaitForExit(), 1);
  EXPECT_EQ(child.Lines(),
            (Strings{"Configuration loaded.", "Telephony Initialized.", "Error opening line."}));
  EXPECT_NE(child.Errors().find("unknown type \"isdn\""), std::string::npos) << child.Errors();
}

TEST(Console, AFirstStartWritesTheDefaultSettings) {
  Installation quorvane(QUORVANE_EXE);
  quorvane.WriteLines("[Modem]\ntype=modem\n");
  Child child(quorvane.Program(), {"--console"});
  EXPECT_EQ(child.WaitForExit(), 1);
  std::string folder = quorvane.Path("");
  EXPECT_EQ(quorvane.Read("quorvane.INI"), "[main]\r\nwelcome=" + folder +
                                               "welcome.wav\r\nbye=" + folder +
                                               "end.wav\r\ntimeout=5\r\npoolfile=" + folder +
                                               "pool.txt\r\noptions=3\r\ndevice=0\r\n");
  EXPECT_EQ(child.Lines().back(), "Error opening line.");
}

class ConsoleHost : public testing::Test {
 protected:
  ConsoleHost() : host_(CONSOLE_HOST_EXE) {
    host_.WriteSettings();
    host_.WriteLines("[Host]\ntype=script\nline=host\n");
  }
  Installation host_;
};

TEST_F(ConsoleHost, SigintWithoutACallStopsItWithExitCode0) {
  Child child(host_.Program());
  // Seen while the program still runs: each line is flushed as it comes.
  ASSERT_TRUE(child.WaitForLine("Starting monitoring thread.")) << child.Output();
  child.Signal(SIGINT);
  EXPECT_EQ(child.WaitForExit(), 0);
  EXPECT_EQ(child.Lines(), With(kCleanStart, {"Monitoring thread closed"}));
}

TEST_F(ConsoleHost, SigtermDuringACallClosesTheCallAndTheLine) {
  Child child(host_.Program(), {"5551234"});
  ASSERT_TRUE(child.WaitForLine("Initializing Digit monitoring.")) << child.Output();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.WaitForExit(), 0);
  Strings lines = child.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Monitoring thread closed");
  auto closed = std::find(lines.begin(), lines.end(), "Call closed.");
  EXPECT_NE(closed, lines.end()) << child.Output();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "5551234"), lines.end());
}

TEST_F(ConsoleHost, AVoteReachesThePoolFile) {
  Child child(host_.Program(), {"5551234", "2"});
  ASSERT_TRUE(child.WaitForLine("Idle call droped.")) << child.Output();
  EXPECT_EQ(host_.Read("pool.txt"), "5551234,2\r\n");
  child.Signal(SIGTERM);
  EXPECT_EQ(child.WaitForExit(), 0);
}

}  // namespace
