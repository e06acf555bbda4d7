#include "ModemEmulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace modem {
namespace {

constexpr auto kDtmfRepeat = std::chrono::milliseconds(70);

int OpenSlave(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("modem emulator: cannot open " + path);
  return fd;
}

}  // namespace

ModemEmulator::ModemEmulator(const ModemProfile& profile, EmulatorOptions options)
    : profile_(profile),
      options_(options),
      modem_(profile, options.bufferBytes,
             [this](const std::string& bytes) { outgoing_ += bytes; }) {
  OpenPty();
  Link();
  int pipeFds[2];
  if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0)
    throw std::runtime_error("modem emulator: pipe");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  thread_ = std::thread([this] { Run(); });
}

void ModemEmulator::OpenPty() {
  master_ = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[128];
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    throw std::runtime_error(std::string("modem emulator: no pseudo-terminal: ") +
                             std::strerror(errno));
  }
  slavePath_ = name;
  slave_ = OpenSlave(slavePath_);
  // Until the program sets up the port, nothing is echoed or translated.
  termios raw{};
  ::tcgetattr(slave_, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave_, TCSANOW, &raw);
}

void ModemEmulator::Link() {
  if (options_.linkPath.empty()) return;
  ::unlink(options_.linkPath.c_str());
  if (::symlink(slavePath_.c_str(), options_.linkPath.c_str()) != 0) {
    throw std::runtime_error("modem emulator: cannot link " + options_.linkPath + ": " +
                             std::strerror(errno));
  }
}

ModemEmulator::~ModemEmulator() {
  stop_ = true;
  Wake();
  thread_.join();
  if (!options_.linkPath.empty()) ::unlink(options_.linkPath.c_str());
  CloseFds();
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

void ModemEmulator::CloseFds() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
}

void ModemEmulator::Wake() {
  char byte = 1;
  [[maybe_unused]] auto written = ::write(wakeWrite_, &byte, 1);
}

void ModemEmulator::Schedule(std::vector<Scheduled> items) {
  {
    std::lock_guard lock(mutex_);
    for (Scheduled& item : items) {
      auto at = std::upper_bound(
          schedule_.begin(), schedule_.end(), item.due,
          [](Clock::time_point due, const Scheduled& other) { return due < other.due; });
      schedule_.insert(at, std::move(item));
    }
  }
  Wake();
}

void ModemEmulator::Ring(int count, const CallerId& caller) {
  auto now = Clock::now();
  std::vector<Scheduled> items;
  for (int i = 0; i < count; ++i) {
    auto at = now + i * options_.ringInterval;
    items.push_back({at, Kind::kRing, "", {}});
    if (i == 0) items.push_back({at + options_.ringInterval / 4, Kind::kCallerId, "", caller});
  }
  items.push_back({now + count * options_.ringInterval, Kind::kRingsOver, "", {}});
  Schedule(std::move(items));
}

void ModemEmulator::Key(char key, std::optional<DtmfForm> form, std::chrono::milliseconds hold) {
  if (!OffHook()) return;  // nobody is on the line to press it
  auto now = Clock::now();
  if (form.value_or(profile_.dtmf) == DtmfForm::kSingle) {
    Schedule({{now, Kind::kCallBytes, Shielded(key), {}}});
    return;
  }
  std::vector<Scheduled> items{{now, Kind::kCallBytes, Shielded('/') + Shielded(key), {}}};
  for (auto at = kDtmfRepeat; at < hold; at += kDtmfRepeat) {
    items.push_back({now + at, Kind::kCallBytes, Shielded(key), {}});
  }
  items.push_back({now + std::max(hold, kDtmfRepeat), Kind::kCallBytes, Shielded('~'), {}});
  Schedule(std::move(items));
}

void ModemEmulator::LineCode(char code) {
  Schedule({{Clock::now(), Kind::kCallBytes, Shielded(code), {}}});
}

void ModemEmulator::NoCarrier() {
  {
    std::lock_guard lock(mutex_);
    modem_.NoCarrier(Clock::now());
  }
  Wake();
}

bool ModemEmulator::DropCarrier() {
  std::lock_guard lock(mutex_);
  if (unplugged_ || ::ioctl(slave_, TIOCVHANGUP) != 0) return false;
  modem_.LineDropped(Clock::now());
  outgoing_.clear();
  ::close(slave_);
  slave_ = OpenSlave(slavePath_);
  changed_.notify_all();
  return true;
}

void ModemEmulator::Unplug() {
  std::unique_lock lock(mutex_);
  unplugged_ = true;
  if (!options_.linkPath.empty()) ::unlink(options_.linkPath.c_str());
  Wake();
  // The thread closes the pty itself, so that its poll never sees an fd reused.
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return master_ < 0; });
}

void ModemEmulator::Plug() {
  {
    std::lock_guard lock(mutex_);
    if (!unplugged_ || master_ >= 0) return;
    modem_.PowerOn(Clock::now());
    outgoing_.clear();
    schedule_.clear();
    OpenPty();
    Link();
    unplugged_ = false;
  }
  Wake();
}

void ModemEmulator::Inject(const std::string& bytes) {
  Schedule({{Clock::now(), Kind::kBytes, bytes, {}}});
}

void ModemEmulator::InjectSplit(const std::string& bytes, std::chrono::milliseconds pause) {
  auto now = Clock::now();
  std::vector<Scheduled> items;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    items.push_back({now + static_cast<int>(i) * pause, Kind::kBytes, bytes.substr(i, 1), {}});
  }
  Schedule(std::move(items));
}

void ModemEmulator::Fire(const Scheduled& item) {
  switch (item.kind) {
    case Kind::kBytes:
      outgoing_ += item.bytes;
      break;
    case Kind::kCallBytes:
      if (modem_.OffHook()) outgoing_ += item.bytes;
      break;
    case Kind::kRing:
      if (modem_.OffHook()) break;
      modem_.CallArrives();
      modem_.Report("RING");
      break;
    case Kind::kCallerId:
      if (modem_.OffHook()) break;
      if (modem_.CallerIdMode() == 1) outgoing_ += FormattedReport(item.caller, profile_.callerId);
      if (modem_.CallerIdMode() == 2) outgoing_ += UnformattedReport(item.caller);
      break;
    case Kind::kRingsOver:
      if (!modem_.OffHook()) modem_.CallGone();
      break;
  }
}

void ModemEmulator::Run() {
  std::vector<char> buffer(4096);
  while (!stop_) {
    int master;
    int timeout = 50;
    bool writable;
    {
      std::lock_guard lock(mutex_);
      if (unplugged_ && master_ >= 0) {
        CloseFds();
        modem_.LineDropped(Clock::now());
        changed_.notify_all();
      }
      master = master_;
      auto now = Clock::now();
      std::optional<Clock::time_point> next = modem_.NextDeadline(now);
      if (!schedule_.empty() && (!next || schedule_.front().due < *next))
        next = schedule_.front().due;
      if (next) {
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        timeout = static_cast<int>(std::clamp<long>(wait, 0, 50));
      }
      writable = !outgoing_.empty();
    }
    pollfd fds[2] = {{wakeRead_, POLLIN, 0},
                     {master, static_cast<short>(POLLIN | (writable ? POLLOUT : 0)), 0}};
    ::poll(fds, master >= 0 ? 2 : 1, timeout);
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    if (master >= 0 && master_ == master && (fds[1].revents & (POLLIN | POLLHUP))) {
      ssize_t got = ::read(master_, buffer.data(), buffer.size());
      if (got > 0) {
        modem_.Receive(buffer.data(), static_cast<std::size_t>(got), now);
      } else if (fds[1].revents & POLLHUP) {
        // Nobody has the port open for a moment (a hang-up): do not spin on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    while (!schedule_.empty() && schedule_.front().due <= now) {
      Scheduled item = std::move(schedule_.front());
      schedule_.pop_front();
      Fire(item);
    }
    if (modem_.OffHook()) {
      std::erase_if(schedule_, [](const Scheduled& item) {
        return item.kind == Kind::kRing || item.kind == Kind::kCallerId;
      });
    }
    modem_.Tick(now);
    if (master_ >= 0 && !outgoing_.empty()) {
      ssize_t sent = ::write(master_, outgoing_.data(), outgoing_.size());
      if (sent > 0) outgoing_.erase(0, static_cast<std::size_t>(sent));
    } else if (master_ < 0) {
      outgoing_.clear();
    }
    changed_.notify_all();
  }
}

std::vector<CommandLine> ModemEmulator::Commands() const {
  std::lock_guard lock(mutex_);
  return modem_.Commands();
}

std::vector<std::string> ModemEmulator::CommandTexts() const {
  std::vector<std::string> texts;
  for (const CommandLine& line : Commands()) texts.push_back(line.text);
  return texts;
}

std::vector<Transmission> ModemEmulator::Transmissions() const {
  std::lock_guard lock(mutex_);
  return modem_.Transmissions();
}

Transmission ModemEmulator::CurrentTransmission() const {
  std::lock_guard lock(mutex_);
  return modem_.Current();
}

void ModemEmulator::HangAt(const std::string& command) {
  std::lock_guard lock(mutex_);
  modem_.HangAt(command);
}

void ModemEmulator::Refuse(const std::string& command) {
  std::lock_guard lock(mutex_);
  modem_.Refuse(command);
}

void ModemEmulator::SlowAt(const std::string& command, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  modem_.SlowAt(command, delay);
}

bool ModemEmulator::OffHook() const {
  std::lock_guard lock(mutex_);
  return modem_.OffHook();
}

bool ModemEmulator::Transmitting() const {
  std::lock_guard lock(mutex_);
  return modem_.Transmitting();
}

bool ModemEmulator::WaitFor(const std::function<bool(const VoiceModem&)>& condition,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return condition(modem_); });
}

bool ModemEmulator::WaitForCommand(const std::string& text,
                                   std::chrono::milliseconds timeout) const {
  return WaitFor(
      [&](const VoiceModem& modem) {
        for (const CommandLine& line : modem.Commands()) {
          if (line.text.find(text) != std::string::npos) return true;
        }
        return false;
      },
      timeout);
}

}  // namespace modem
