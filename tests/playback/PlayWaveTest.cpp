#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/wave/CaptureDevice.h"
#include "playback/Play.h"
#include "support/LogWindow.h"
#include "support/WaveFileBuilder.h"

namespace {

using namespace std::chrono_literals;
using wavefile::Bytes;

constexpr DWORD B = kPromptBlockSize;
// 8-bit mono at 192 kHz on a capture device of that rate: every byte is one frame, played
// untouched, and a block lasts 287 ms.
constexpr std::uint32_t kRate = 192000;
constexpr std::size_t kPeriodFrames = kRate / 100;
constexpr auto kLeadAndPeriod = 50ms + 10ms;  // the output's lead plus one device period

const std::string kInit = "Initializing greeting message.";
const std::string kFailedLoad = "Failed to open wave file.";
const std::string kTimeout = "Timeout... Closing call.";
const std::string kPlayNext = "Playing GoodBye.";
const std::string kClosed = "Wave thread closed";
const std::string kClose = "<WM_CLOSE_CALL>";

TEST(PromptBlocks, FollowTheWorkedExamples) {
  const std::pair<DWORD, std::vector<DWORD>> cases[] = {
      {1, {1}},           {100, {100}},    {B, {B}},
      {B + 1, {B, 1}},    {2 * B, {B, B}}, {3 * B - 100, {B, B, B - 100}},
      {3 * B, {B, B, B}},
  };
  for (const auto& [length, blocks] : cases) {
    SCOPED_TRACE(length);
    ASSERT_EQ(PromptBlockCount(length), blocks.size());
    for (DWORD i = 0; i < blocks.size(); ++i) EXPECT_EQ(PromptBlockLength(i, length), blocks[i]);
  }
  // The largest data chunk there can be: no sum of lengths wraps.
  EXPECT_EQ(PromptBlockCount(0xFFFFFFFF), 77921u);
  EXPECT_EQ(PromptBlockLength(77920, 0xFFFFFFFF), 16895u);
}

Bytes PromptBytes(std::size_t size, int step) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * step + 7) % 251);
  return bytes;
}

std::vector<std::int16_t> Heard(const Bytes& bytes) {
  std::vector<std::int16_t> samples;
  for (std::uint8_t b : bytes) samples.push_back(static_cast<std::int16_t>((b - 128) * 256));
  return samples;
}

bool IsPrefix(const std::vector<std::int16_t>& part, const std::vector<std::int16_t>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

class PlayWaveTest : public ::testing::Test {
 protected:
  void SetUp() override { deviceId = wave::RegisterWaveOutDevice(capture.Factory()); }
  void TearDown() override {
    if (player) Stop();
    wave::UnregisterWaveOutDevice(deviceId);
  }

  // Writes an 8-bit prompt; `step` makes each prompt's bytes its own.
  std::string Prompt(const std::string& name, std::size_t size, int step = 3) {
    prompts[name] = PromptBytes(size, step);
    return dir.Write(name,
                     wavefile::WaveFile(wavefile::SimpleFormat(1, 1, kRate, 8), prompts[name]));
  }
  std::vector<std::int16_t> Expected(const std::string& name) { return Heard(prompts[name]); }

  void Start(const std::string& file, const std::string& kind, LONG timeout,
             std::optional<UINT> device = std::nullopt) {
    player = std::make_unique<PlayWave>(true);
    player->SetPrompt(device.value_or(deviceId), dir.Path(file), kind, log->ThreadID(), timeout);
    player->Resume();
  }
  void Next(const std::string& file, const std::string& kind, LONG timeout = 10) {
    player->SetPrompt(deviceId, dir.Path(file), kind, log->ThreadID(), timeout);
    PostThreadMessageA(player->ThreadID(), WM_PLAY_NEXT, 0, 0);
  }
  void Stop() {
    PostThreadMessageA(player->ThreadID(), WM_STOP_WAVE, 0, 0);
    player->WaitFor();
  }

  // Waits until playback `index` has been heard for at least `frames` frames.
  bool WaitHeard(std::size_t index, std::size_t frames) {
    return capture.WaitFor(
        [&](const std::vector<wave::CapturedPlayback>& playbacks) {
          return playbacks.size() > index && playbacks[index].Frames() >= frames;
        },
        30s);
  }
  std::vector<wave::CapturedPlayback> Playbacks() { return capture.Playbacks(); }

  // The log lines and the player's WM_CLOSE_CALLs, in the order they were made.
  std::vector<std::string> Events() {
    std::vector<std::string> events;
    for (const LogEvent& event : log->Timeline()) {
      if (event.kind == LogEvent::Kind::Line) {
        events.push_back(event.line);
      } else if (event.message == WM_CLOSE_CALL) {
        EXPECT_EQ(event.wParam, player->ThreadID());
        EXPECT_EQ(event.lParam, 0);
        events.push_back(kClose);
      } else {
        events.push_back("<message " + std::to_string(event.message) + ">");
      }
    }
    return events;
  }
  std::size_t Closes() { return log->Posted(WM_CLOSE_CALL).size(); }
  std::chrono::steady_clock::time_point FirstCloseAt() {
    return log->Posted(WM_CLOSE_CALL).at(0).at;
  }

  std::unique_ptr<LogWindow> log = std::make_unique<LogWindow>();
  wave::CaptureDevice capture{{kRate, 1}, kPeriodFrames};
  UINT deviceId = 0;
  wavefile::TempDir dir;
  std::map<std::string, Bytes> prompts;
  std::unique_ptr<PlayWave> player;
};

TEST_F(PlayWaveTest, PlaysEveryByteOfThePromptInOrderAcrossItsBlocks) {
  for (std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{B}, std::size_t{B + 1},
                           std::size_t{2 * B}, std::size_t{3 * B - 100}, std::size_t{3 * B}}) {
    SCOPED_TRACE(size);
    std::size_t before = Playbacks().size();
    // A timeout of 0 marks the prompt's end at once.
    Start(Prompt("greeting.wav", size), "", 0);
    ASSERT_TRUE(log->WaitForPosted(WM_CLOSE_CALL, Closes() + 1, 30s));
    ASSERT_TRUE(WaitHeard(before, size));
    Stop();
    std::vector<wave::CapturedPlayback> playbacks = Playbacks();
    ASSERT_EQ(playbacks.size(), before + 1);
    EXPECT_EQ(playbacks.back().Samples(), Expected("greeting.wav"));
    EXPECT_TRUE(playbacks.back().stopped);
  }
}

TEST_F(PlayWaveTest, TheGreetingsEndStartsTheCountThatClosesTheCallOnce) {
  Start(Prompt("greeting.wav", B / 2), "", 1);
  ASSERT_TRUE(log->WaitForPosted(WM_CLOSE_CALL));
  ASSERT_TRUE(WaitHeard(0, B / 2));
  EXPECT_GE(FirstCloseAt(), Playbacks()[0].EndsAt() - kLeadAndPeriod + 1s);
  Sleep(1300);  // longer than the timeout: a second close would be in by now
  Stop();
  EXPECT_EQ(Events(), (std::vector<std::string>{kInit, kTimeout, kClose, kClosed}));
}

TEST_F(PlayWaveTest, ATimeoutOfZeroOrLessClosesOnceWhenThePromptEnds) {
  for (LONG timeout : {0, -5}) {
    SCOPED_TRACE(timeout);
    std::size_t before = Closes();
    Start(Prompt("greeting.wav", B / 4), "", timeout);
    ASSERT_TRUE(log->WaitForPosted(WM_CLOSE_CALL, before + 1));
    Sleep(200);  // twenty turns
    Stop();
    EXPECT_EQ(Closes(), before + 1);
  }
  EXPECT_EQ(log->CountLine(kTimeout), 2u);
}

TEST_F(PlayWaveTest, AHugeTimeoutNeverRunsOut) {
  Start(Prompt("greeting.wav", B / 4), "", std::numeric_limits<LONG>::max());
  ASSERT_TRUE(WaitHeard(0, B / 4));
  Sleep(200);
  Stop();
  EXPECT_EQ(Events(), (std::vector<std::string>{kInit, kClosed}));
}

TEST_F(PlayWaveTest, AKeyDuringTheGreetingPlaysItAgainFromItsFirstByte) {
  Start(Prompt("greeting.wav", 2 * B), "", 10);
  ASSERT_TRUE(WaitHeard(0, B / 4));
  PostThreadMessageA(player->ThreadID(), WM_PLAY_NEXT, 0, 0);
  ASSERT_TRUE(WaitHeard(1, 2 * B));
  Stop();
  std::vector<wave::CapturedPlayback> playbacks = Playbacks();
  ASSERT_EQ(playbacks.size(), 2u);
  EXPECT_TRUE(IsPrefix(playbacks[0].Samples(), Expected("greeting.wav")));
  EXPECT_LT(playbacks[0].Frames(), 2 * B);
  EXPECT_EQ(playbacks[1].Samples(), Expected("greeting.wav"));
  EXPECT_EQ(Events(), (std::vector<std::string>{kInit, kPlayNext, kInit, kClosed}));
}

TEST_F(PlayWaveTest, AKeyWhileAResponseIsAwaitedRestartsTheCountOnlyWhenTheReplayEnds) {
  Start(Prompt("greeting.wav", B / 2), "", 2);
  ASSERT_TRUE(WaitHeard(0, B / 2));
  Sleep(300);
  PostThreadMessageA(player->ThreadID(), WM_PLAY_NEXT, 0, 0);
  ASSERT_TRUE(log->WaitForPosted(WM_CLOSE_CALL));
  ASSERT_EQ(Playbacks().size(), 2u);
  EXPECT_GE(FirstCloseAt(), Playbacks()[1].EndsAt() - kLeadAndPeriod + 2s);
  Stop();
  EXPECT_EQ(Events(),
            (std::vector<std::string>{kInit, kPlayNext, kInit, kTimeout, kClose, kClosed}));
}

TEST_F(PlayWaveTest, TheGoodbyesEndClosesOnceAndTheDeviceStaysOpenUntilTheStop) {
  Start(Prompt("greeting.wav", B / 4), "", 10);
  Prompt("bye.wav", B / 2, 5);
  ASSERT_TRUE(WaitHeard(0, B / 4));
  Next("bye.wav", "Last");
  ASSERT_TRUE(log->WaitForPosted(WM_CLOSE_CALL));
  ASSERT_TRUE(WaitHeard(1, B / 2));
  EXPECT_FALSE(Playbacks()[1].stopped);
  Stop();
  EXPECT_TRUE(Playbacks()[1].stopped);
  EXPECT_EQ(Playbacks()[1].Samples(), Expected("bye.wav"));
  EXPECT_EQ(Events(), (std::vector<std::string>{kInit, kPlayNext, kInit, kClose, kClosed}));
}

TEST_F(PlayWaveTest, AKeyDuringTheGoodbyeClosesAtOnceAndPlaysItAgainFromItsStart) {
  Start(Prompt("greeting.wav", B / 4), "", 10);
  Prompt("bye.wav", 2 * B, 5);
  ASSERT_TRUE(WaitHeard(0, B / 4));
  Next("bye.wav", "Last");
  ASSERT_TRUE(WaitHeard(1, B / 4));
  PostThreadMessageA(player->ThreadID(), WM_PLAY_NEXT, 0, 0);
  ASSERT_TRUE(WaitHeard(2, B / 4));
  Stop();  // stops the replay while it plays: one more close
  std::vector<wave::CapturedPlayback> playbacks = Playbacks();
  ASSERT_EQ(playbacks.size(), 3u);
  EXPECT_TRUE(IsPrefix(playbacks[1].Samples(), Expected("bye.wav")));
  EXPECT_TRUE(IsPrefix(playbacks[2].Samples(), Expected("bye.wav")));
  EXPECT_EQ(Events(), (std::vector<std::string>{kInit, kPlayNext, kInit, kClose, kPlayNext, kInit,
                                                kClose, kClosed}));
}

TEST_F(PlayWaveTest, AStopPostsACloseOnlyWhileTheGoodbyePlays) {
  struct StopCase {
    const char* state;
    std::function<void()> reach;
    std::vector<std::string> events;
  };
  const StopCase cases[] = {
      {"greeting playing",
       [&] {
         Start(Prompt("greeting.wav", 2 * B), "", 10);
         ASSERT_TRUE(WaitHeard(Playbacks().size(), 1));
       },
       {kInit, kClosed}},
      {"awaiting a response",
       [&] {
         std::size_t index = Playbacks().size();
         Start(Prompt("greeting.wav", B / 4), "", 10);
         ASSERT_TRUE(WaitHeard(index, B / 4));
         Sleep(100);
       },
       {kInit, kClosed}},
      {"idle after a failed load",
       [&] {
         Start("missing.wav", "", 10);
         ASSERT_TRUE(log->WaitForLine(kFailedLoad));
       },
       {kInit, kFailedLoad, kClosed}},
      {"goodbye playing",
       [&] {
         std::size_t index = Playbacks().size();
         Start(Prompt("greeting.wav", B / 4), "", 10);
         Prompt("bye.wav", 2 * B, 5);
         ASSERT_TRUE(WaitHeard(index, B / 4));
         Next("bye.wav", "Last");
         ASSERT_TRUE(WaitHeard(index + 1, 1));
       },
       {kInit, kPlayNext, kInit, kClose, kClosed}},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.state);
    log = std::make_unique<LogWindow>();
    c.reach();
    Stop();
    EXPECT_EQ(Events(), c.events);
    player.reset();
  }
}

TEST_F(PlayWaveTest, AGoodbyeThatCannotBeLoadedLeavesThePlayerIdleWithoutAClose) {
  Start(Prompt("greeting.wav", B / 4), "", 10);
  ASSERT_TRUE(WaitHeard(0, B / 4));
  testing::internal::CaptureStderr();
  Next("missing.wav", "Last");
  ASSERT_TRUE(log->WaitForLine(kFailedLoad));
  // The log line is the same for every cause; standard error names the file and the cause.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "playback: " + dir.Path("missing.wav") + ": No such file or directory\n");
  Sleep(100);
  Stop();
  EXPECT_EQ(Playbacks().size(), 1u);
  EXPECT_EQ(Events(), (std::vector<std::string>{kInit, kPlayNext, kInit, kFailedLoad, kClosed}));
}

TEST_F(PlayWaveTest, ARefusedDeviceIsLoggedAsASignedNumberAndClosesTheCall) {
  Prompt("greeting.wav", 100);
  dir.Write("mp3.wav", wavefile::WaveFile(wavefile::SimpleFormat(0x55, 1, 8000, 0), {1, 2, 3}));
  const std::tuple<UINT, std::string, std::string> cases[] = {
      {12345u, "greeting.wav", "12345"},
      {0x80000000u, "greeting.wav", "-2147483648"},
      // All bits set is the mapper, which opens the local output, but not for this format.
      {WAVE_MAPPER, "mp3.wav", "-1"},
  };
  for (const auto& [device, file, printed] : cases) {
    SCOPED_TRACE(printed);
    log = std::make_unique<LogWindow>();
    testing::internal::CaptureStderr();
    Start(file, "", 10, device);
    ASSERT_TRUE(log->WaitForPosted(WM_CLOSE_CALL));
    Stop();
    EXPECT_EQ(Events(),
              (std::vector<std::string>{kInit, "Failed to play wave file on device " + printed,
                                        kClose, kClosed}));
    player.reset();
    // The log line blames the device; standard error names the file's format when it was that.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              file != "mp3.wav" ? ""
                                : "playback: " + dir.Path(file) +
                                      ": MP3 (format tag 0x0055), 0 bits, 1 channel, 8000 Hz "
                                      "cannot be played; convert it to 16-bit PCM\n");
  }
  EXPECT_EQ(Playbacks().size(), 0u);
}

TEST_F(PlayWaveTest, APromptKindOfLastInAnotherCaseIsNoLastPrompt) {
  Start(Prompt("greeting.wav", B / 4), "", 10);
  Prompt("bye.wav", B / 4, 5);
  ASSERT_TRUE(WaitHeard(0, B / 4));
  Next("bye.wav", "last", 1);
  ASSERT_TRUE(log->WaitForPosted(WM_CLOSE_CALL));
  Stop();
  EXPECT_EQ(Events(),
            (std::vector<std::string>{kInit, kPlayNext, kInit, kTimeout, kClose, kClosed}));
}

TEST_F(PlayWaveTest, AKeyAfterAFailedLoadLoadsTheFileAgain) {
  Start("later.wav", "", 10);
  ASSERT_TRUE(log->WaitForLine(kFailedLoad));
  EXPECT_EQ(Playbacks().size(), 0u);
  Prompt("later.wav", B / 4);
  PostThreadMessageA(player->ThreadID(), WM_PLAY_NEXT, 0, 0);
  ASSERT_TRUE(WaitHeard(0, B / 4));
  Stop();
  EXPECT_EQ(Playbacks()[0].Samples(), Expected("later.wav"));
  EXPECT_EQ(Events(), (std::vector<std::string>{kInit, kFailedLoad, kPlayNext, kInit, kClosed}));
}

TEST_F(PlayWaveTest, OtherThreadMessagesHaveNoEffect) {
  Start(Prompt("greeting.wav", B / 4), "", 10);
  ASSERT_TRUE(WaitHeard(0, B / 4));
  for (UINT message : {WM_CLOSE_CALL, WM_LOG_MESSAGE, WM_APP + 1, UINT{0x0012}}) {
    PostThreadMessageA(player->ThreadID(), message, 0, 0);
  }
  Sleep(200);
  Stop();
  EXPECT_EQ(Playbacks().size(), 1u);
  EXPECT_EQ(Events(), (std::vector<std::string>{kInit, kClosed}));
}

TEST_F(PlayWaveTest, APlayerCreatedRunningStartsWithoutAResume) {
  player = std::make_unique<PlayWave>(false);
  ASSERT_TRUE(log->WaitForLine(kFailedLoad));  // no prompt was set before it ran
  Stop();
  EXPECT_EQ(log->Lines(), (std::vector<std::string>{kInit, kFailedLoad, kClosed}));
}

}  // namespace
