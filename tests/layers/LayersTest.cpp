// The layers of src/ as their #include lines have them: the front ends (shell) sit on top and
// nothing below includes them, and the platform includes nothing of the system above it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Layer {
  const char* folder;               // under src/
  std::vector<std::string> mayNot;  // folders under src/ its files must not include
};

// Every "folder/..." that a file under src/<folder> includes.
std::vector<std::pair<std::string, std::string>> Includes(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> found;
  const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::path(QUORVANE_SOURCE_DIR) / "src" / folder)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    std::ifstream in(entry.path());
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_search(line, match, include)) {
        found.emplace_back(fs::relative(entry.path(), QUORVANE_SOURCE_DIR).string(), match[1]);
      }
    }
  }
  return found;
}

TEST(Layers, NoFileIncludesALayerAboveItsOwn) {
  const std::vector<std::string> system = {"shell/",    "options/", "telephony/",   "playback/",
                                           "settings/", "results/", "resultspage/", "resultsview/"};
  const std::vector<Layer> layers = {
      {"platform", system},
      {"settings", {"shell/", "options/", "telephony/", "playback/"}},
      {"playback", {"shell/", "options/", "telephony/"}},
      {"telephony", {"shell/", "options/"}},
      {"options", {"shell/"}},
      {"results", {"shell/", "resultspage/", "resultsview/"}},
      {"resultspage", {"shell/"}},
      {"resultsview", {"shell/"}},
  };
  for (const Layer& layer : layers) {
    for (const auto& [file, included] : Includes(layer.folder)) {
      for (const std::string& above : layer.mayNot) {
        EXPECT_NE(included.rfind(above, 0), 0u) << file << " includes " << included;
      }
    }
  }
}

}  // namespace
