#include "resultspage/PageFiles.h"

namespace embedded {
std::string_view PageHtml();
std::string_view PageScript();
std::string_view PageStyle();
}  // namespace embedded

namespace resultspage {

const std::vector<PageFile>& PageFiles() {
  static const std::vector<PageFile> files = {
      {"/", embedded::PageHtml(), "text/html; charset=utf-8"},
      {"/page.js", embedded::PageScript(), "text/javascript; charset=utf-8"},
      {"/page.css", embedded::PageStyle(), "text/css; charset=utf-8"},
  };
  return files;
}

}  // namespace resultspage
