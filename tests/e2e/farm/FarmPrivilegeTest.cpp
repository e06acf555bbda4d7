// The farm with least privilege: its programs never run as root, the pool file and the logs
// (callers' numbers are in both) are for the farm's user and group only, and each unit is
// sandboxed, with realtime priority by its limit rather than by root.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "FarmFolder.h"
#include "Kamailio.h"
#include "LineUnit.h"
#include "RtpReceiver.h"
#include "Sipp.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kFrontPort = 5060;

uid_t OwnerOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 07777;
}

// The real user of a running process, from /proc.
uid_t UserOf(pid_t pid) {
  std::istringstream status(peers::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string row; std::getline(status, row);) {
    if (row.rfind("Uid:", 0) == 0) return static_cast<uid_t>(std::stoul(row.substr(4)));
  }
  return static_cast<uid_t>(-1);
}

// `key=` of a unit file or farm.ini, every value it has.
std::vector<std::string> Values(const std::string& file, const std::string& key) {
  std::vector<std::string> found;
  std::istringstream rows(peers::ReadFile(file));
  for (std::string row; std::getline(rows, row);) {
    if (row.rfind(key + "=", 0) == 0) found.push_back(row.substr(key.size() + 1));
  }
  return found;
}

// Whether this process may give a child an rtprio limit of `priority` (root without
// CAP_SYS_RESOURCE, in a container, may not raise its own hard limit).
bool MayRaiseRtprio(int priority) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{static_cast<rlim_t>(priority), static_cast<rlim_t>(priority)};
    ::_exit(::setrlimit(RLIMIT_RTPRIO, &limit) == 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

class FarmPrivilegeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peers::Kamailio::Installed()) GTEST_SKIP() << "kamailio is not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "a farm's own user is made and taken by root only";
  }
  void MakeFarm(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"--lines",  "1",
                                  "--listen", address_ + ":" + std::to_string(kFrontPort),
                                  "--allow",  "127.0.0.1"};
    args.insert(args.end(), more.begin(), more.end());
    farm_ = std::make_unique<FarmFolder>(folder_, "farm", args);
  }
  std::string Path(const std::string& name) const { return farm_->Path() + "/" + name; }
  // The farm's user, as init chose it.
  const passwd* FarmUser() const {
    const std::vector<std::string> user = Values(Path("farm.ini"), "user");
    return user.empty() ? nullptr : ::getpwnam(user.front().c_str());
  }

  peers::TempFolder folder_;
  std::string address_ = OwnLoopbackAddress();
  std::unique_ptr<FarmFolder> farm_;
};

TEST_F(FarmPrivilegeTest, AsRootTheFarmRunsAsAUserOfItsOwnAndKeepsCallersNumbersFromOthers) {
  MakeFarm();
  const passwd* user = FarmUser();
  ASSERT_NE(user, nullptr) << peers::ReadFile(Path("farm.ini"));
  const uid_t uid = user->pw_uid;
  EXPECT_NE(uid, 0u);
  for (const char* unit : {"quorvane@.service", "quorvane-front.service"})
    EXPECT_EQ(Values(Path(unit), "User"), std::vector<std::string>{user->pw_name}) << unit;

  // A log made readable by anyone (by hand, or by an older version) is closed at start.
  std::ofstream(Path("kamailio.log")) << "an older front\n";
  ASSERT_EQ(::chmod(Path("kamailio.log").c_str(), 0644), 0);
  std::string said;
  ASSERT_TRUE(farm_->Start(&said)) << said;
  std::ifstream front(Path("kamailio.pid"));
  pid_t frontPid = 0;
  ASSERT_TRUE(front >> frontPid);
  EXPECT_EQ(UserOf(frontPid), uid);
  EXPECT_EQ(UserOf(farm_->LinePid(1)), uid);

  peers::RtpReceiver rtp;
  peers::Sipp caller(folder_, "caller", VoteScenario(500, 2, peers::sipp::OfferAll()), kFrontPort,
                     {{"caller", "0612345678"}, {"rtp_port", std::to_string(rtp.Port())}},
                     "127.0.0.1", address_);
  ASSERT_EQ(caller.Wait(), 0) << caller.Diagnostics();
  EXPECT_EQ(farm_->Pool(), "0612345678,2\r\n");
  for (const char* file :
       {"pool.txt", "kamailio.log", "lines/1/quorvane.log", "lines/1/quorvane.err"}) {
    EXPECT_EQ(ModeOf(Path(file)) & ~mode_t{0640}, 0u)
        << file << " " << std::oct << ModeOf(Path(file));
    EXPECT_EQ(OwnerOf(Path(file)), uid) << file;
  }
  EXPECT_NE(farm_->LineLog(1).find("0612345678"), std::string::npos) << farm_->LineLog(1);

  // Nor can the farm be made to run as root.
  peers::ChildProcess init(
      "init-root", {QUORVANE_FARM_TOOL, "init", farm_->Path(), "--lines", "1", "--user", "root"},
      folder_.Path());
  EXPECT_EQ(init.Wait(30s), 2);
  EXPECT_NE(init.Errors().find("never runs as root"), std::string::npos) << init.Errors();
  EXPECT_EQ(Values(Path("farm.ini"), "user"), std::vector<std::string>{user->pw_name});
}

// What systemd would run, as the farm's user with only the unit's rtprio limit: the line has
// the farm's realtime priority without root (where the system grants realtime at all).
TEST_F(FarmPrivilegeTest, TheLineUnitGetsRealtimeByItsLimitAsTheFarmsUser) {
  MakeFarm({"--priority", "7"});
  const passwd* user = FarmUser();
  ASSERT_NE(user, nullptr);
  const std::string unit = Path("quorvane@.service");
  ASSERT_EQ(Values(unit, "LimitRTPRIO"), std::vector<std::string>{"7"});
  const std::string command = UnitCommand(peers::ReadFile(unit), "1");
  // Without a limit to give, the unit's own fallback: normal priority, and a line saying so.
  const bool limited = MayRaiseRtprio(7);
  std::vector<std::string> argv{
      "setpriv",       "--reuid", user->pw_name, "--regid",        std::to_string(user->pw_gid),
      "--init-groups", "/bin/sh", "-c",          "exec " + command};
  if (limited) argv.insert(argv.begin(), {"prlimit", "--rtprio=7"});
  peers::ChildProcess line("unit", argv, Path("lines/1"));
  ASSERT_TRUE(WaitForLineStart(line)) << command << "\n" << line.Output() << line.Errors();
  EXPECT_EQ(UserOf(line.Pid()), user->pw_uid);
  const bool granted = limited && SystemGrantsRealtime(7);
  EXPECT_EQ(SchedulingOf(line.Pid()), ExpectedScheduling(granted, 7));
  EXPECT_EQ(line.Errors().find("without realtime priority 7") == std::string::npos, granted)
      << line.Errors();
}

// Each unit is sandboxed: a read-only system but for the farm's folder, a private /tmp, no
// new privileges and no capabilities; systemd's own review rates it (exposure at most 2.5
// of 10) and finds nothing wrong in it.
TEST_F(FarmPrivilegeTest, EachUnitIsSandboxedWithTheFarmsFolderWritable) {
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  MakeFarm();
  std::filesystem::copy_file(Path("quorvane@.service"), Path("quorvane@1.service"));
  for (const char* unit : {"quorvane@1.service", "quorvane-front.service"}) {
    const std::string file = Path(unit);
    EXPECT_EQ(Values(file, "ProtectSystem"), std::vector<std::string>{"strict"}) << unit;
    EXPECT_EQ(Values(file, "ReadWritePaths"), std::vector<std::string>{farm_->Path()}) << unit;
    EXPECT_EQ(Values(file, "PrivateTmp"), std::vector<std::string>{"yes"}) << unit;
    EXPECT_EQ(Values(file, "NoNewPrivileges"), std::vector<std::string>{"yes"}) << unit;
    EXPECT_EQ(Values(file, "CapabilityBoundingSet"), std::vector<std::string>{""}) << unit;
    EXPECT_EQ(Values(file, "LimitRTPRIO"), std::vector<std::string>{"10"}) << unit;
    for (const std::vector<std::string>& review :
         {std::vector<std::string>{"systemd-analyze", "verify", file},
          std::vector<std::string>{"systemd-analyze", "security", "--offline=yes", "--threshold=25",
                                   file}}) {
      peers::ChildProcess analyze(std::string("analyze-") + unit, review, folder_.Path());
      EXPECT_EQ(analyze.Wait(60s), 0) << review[1] << " " << unit << "\n"
                                      << analyze.Output() << analyze.Errors();
    }
  }
}

}  // namespace
}  // namespace e2e
