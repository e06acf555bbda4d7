#pragma once
// A V.253 voice modem on a pseudo-terminal, for tests and for trying Quorvane without
// hardware. The program under test opens SlavePath() as its serial port; the test rings,
// sends caller ID, keys and hang-up codes, unplugs the modem, and reads back the command
// transcript and what the modem played.
//
// A pty has no modem lines: RTS/CTS cannot stop the computer, so the modem's buffer
// records overflow and underrun instead; XON/XOFF (AT+IFC=0,1 or 1,1, AT&K4) does reach the
// computer's tty. A carrier loss is a hang-up of the tty (as the kernel does on DCD with
// CLOCAL off); unplugging closes the pty, so the port answers EIO and POLLHUP.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CallerId.h"
#include "ModemProfile.h"
#include "VoiceModem.h"

namespace modem {

struct EmulatorOptions {
  std::size_t bufferBytes = 2048;               // the modem's transmit buffer
  std::chrono::milliseconds ringInterval{400};  // 6 s on a real line
  // A symbolic link to the port, as /dev/serial/by-id has for a USB modem: it goes when the
  // modem is unplugged and comes back, to the new port, when it is plugged in again.
  std::string linkPath;
};

class ModemEmulator {
 public:
  explicit ModemEmulator(const ModemProfile& profile, EmulatorOptions options = {});
  ~ModemEmulator();
  ModemEmulator(const ModemEmulator&) = delete;
  ModemEmulator& operator=(const ModemEmulator&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  const ModemProfile& Profile() const { return profile_; }

  // The line rings `count` times; with caller ID on, the report comes after the first
  // ring, formatted or not as AT+VCID asked. Returns at once; ringing stops when answered.
  void Ring(int count, const CallerId& caller);
  // A key press, in the profile's form or in `form`; a framed key repeats its digit every
  // 70 ms of `hold`.
  void Key(char key, std::optional<DtmfForm> form = std::nullopt,
           std::chrono::milliseconds hold = std::chrono::milliseconds(100));
  // What the modem hears on the line during a call: <DLE>b busy, d dial tone, s silence,
  // l loop current broken, L polarity reversed (the caller's end), q quiet after speech.
  void LineCode(char code);
  void NoCarrier();  // NO CARRIER, and the modem is on-hook
  // The tty is hung up; the port can be opened again. False where hanging up a tty is not
  // allowed (it takes CAP_SYS_ADMIN), with nothing done.
  bool DropCarrier();
  void Unplug();  // the modem is gone
  // An unplugged modem is back, on a new pty, in its power-on state (the transcript stays).
  void Plug();
  // The modem's firmware hangs at `command`: from it on, it answers nothing.
  void HangAt(const std::string& command);
  // The modem answers ERROR to this command line.
  void Refuse(const std::string& command);
  // The modem carries out this command line at once, and gives its result `delay` later.
  void SlowAt(const std::string& command, std::chrono::milliseconds delay);
  // Bytes as they are, now; or one write per byte, `pause` apart, so that each arrives in a
  // read of its own (a DLE pair split across reads, for instance).
  void Inject(const std::string& bytes);
  void InjectSplit(const std::string& bytes,
                   std::chrono::milliseconds pause = std::chrono::milliseconds(40));

  std::vector<CommandLine> Commands() const;
  std::vector<std::string> CommandTexts() const;
  // Finished transmissions, and the one under way.
  std::vector<Transmission> Transmissions() const;
  Transmission CurrentTransmission() const;
  bool OffHook() const;
  bool Transmitting() const;

  // Bounded waits; false when the time ran out.
  bool WaitFor(const std::function<bool(const VoiceModem&)>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitForCommand(const std::string& text,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  enum class Kind {
    kBytes,      // sent as they are
    kCallBytes,  // sent only while off-hook (keys, hang-up codes)
    kRing,
    kCallerId,
    kRingsOver  // the caller gave up
  };
  struct Scheduled {
    Clock::time_point due;
    Kind kind;
    std::string bytes;
    CallerId caller;
  };
  void Fire(const Scheduled& item);
  void Run();
  void Schedule(std::vector<Scheduled> items);
  void Wake();
  void CloseFds();
  void OpenPty();
  void Link();

  ModemProfile profile_;
  EmulatorOptions options_;
  int master_ = -1;
  int slave_ = -1;  // held open so the pty lives while the port is closed
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::string slavePath_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  VoiceModem modem_;
  std::string outgoing_;
  std::deque<Scheduled> schedule_;
  bool unplugged_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace modem
