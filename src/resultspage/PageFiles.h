#pragma once
// The files of the results page, built into the program.
#include <string_view>
#include <vector>

namespace resultspage {

struct PageFile {
  const char* path;  // the URL path that serves it
  std::string_view content;
  const char* type;
};

const std::vector<PageFile>& PageFiles();

}  // namespace resultspage
