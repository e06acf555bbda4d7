// The poll's own folder as `cmake --install` lays it out: any prefix, one under /usr too,
// works with the service's read-only system, the service never runs as root, and the
// executable comes stripped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "ChildProcess.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Values(const std::string& file, const std::string& key) {
  std::vector<std::string> found;
  std::istringstream rows(peers::ReadFile(file));
  for (std::string row; std::getline(rows, row);) {
    if (row.rfind(key + "=", 0) == 0) found.push_back(row.substr(key.size() + 1));
  }
  return found;
}

class InstallTest : public ::testing::Test {
 protected:
  // `cmake --install` of the folder component into `prefix`: its exit status, what it said.
  int Install(const std::string& prefix, std::string* said,
              const std::vector<std::string>& env = {}) {
    peers::ChildProcess install("install",
                                {QUORVANE_CMAKE, "--install", QUORVANE_BUILD_DIR, "--prefix",
                                 prefix, "--component", "folder"},
                                folder_.Path(), env);
    std::optional<int> status = install.Wait(120s);
    *said = install.Output() + install.Errors();
    return status.value_or(-1);
  }

  peers::TempFolder folder_;
};

TEST_F(InstallTest, AFolderUnderUsrIsWritableToItsSandboxedServiceAndTheExecutableIsStripped) {
  // The service's user, made by a root install, must reach the folder.
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0711), 0);
  const std::string prefix = folder_.File("usr/local/quorvane");
  std::string said;
  ASSERT_EQ(Install(prefix, &said), 0) << said;

  const std::string unit = prefix + "/quorvane.service";
  EXPECT_EQ(Values(unit, "ProtectSystem"), std::vector<std::string>{"strict"});
  EXPECT_EQ(Values(unit, "ReadWritePaths"),
            std::vector<std::string>{"\"" + prefix + "\" -/run/lock"});
  EXPECT_EQ(Values(unit, "PrivateTmp"), std::vector<std::string>{"yes"});
  EXPECT_EQ(Values(unit, "CapabilityBoundingSet"), std::vector<std::string>{""});
  const std::vector<std::string> user = Values(unit, "User");
  ASSERT_EQ(user.size(), 1u);
  EXPECT_NE(user[0], "root");
  if (::access("/usr/bin/systemd-analyze", X_OK) == 0) {
    for (const std::vector<std::string>& review :
         {std::vector<std::string>{"systemd-analyze", "verify", unit},
          std::vector<std::string>{"systemd-analyze", "security", "--offline=yes", "--threshold=25",
                                   unit}}) {
      peers::ChildProcess analyze("analyze", review, folder_.Path());
      EXPECT_EQ(analyze.Wait(60s), 0) << review[1] << "\n" << analyze.Output() << analyze.Errors();
    }
  }

  peers::ChildProcess sections("sections", {"readelf", "-S", "-W", prefix + "/quorvane"},
                               folder_.Path());
  ASSERT_EQ(sections.Wait(30s), 0) << sections.Errors();
  for (const char* section : {".symtab", ".debug_info"})
    EXPECT_EQ(sections.Output().find(section), std::string::npos) << section;
  EXPECT_NE(sections.Output().find(".text"), std::string::npos) << sections.Output();
}

TEST_F(InstallTest, AServiceAsRootIsRefused) {
  std::string said;
  EXPECT_NE(Install(folder_.File("poll"), &said, {"QUORVANE_USER=root"}), 0) << said;
  EXPECT_NE(said.find("never runs as root"), std::string::npos) << said;
  EXPECT_NE(::access(folder_.File("poll/quorvane.service").c_str(), F_OK), 0);
}

}  // namespace
