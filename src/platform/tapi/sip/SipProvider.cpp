#include "platform/tapi/sip/SipProvider.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/tapi/LinesFile.h"
#include "platform/tapi/sip/SipConfig.h"
#include "platform/tapi/sip/SipLine.h"

namespace sipline {

namespace {

void WarnIfOthersRead(const std::string& path, const char* what) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    std::fprintf(stderr, "sip: %s %s and other users can read it; chmod 600 it\n", path.c_str(),
                 what);
  }
}

}  // namespace

std::unique_ptr<tapi::LineProvider> MakeSipLine(const tapi::LineSection& section,
                                                const std::string& linesIniPath) {
  std::string error;
  std::optional<SipLineConfig> config = ParseSipLineConfig(section, &error);
  if (!config) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return nullptr;
  }
  for (const std::string& key : UnknownSipKeys(section)) {
    std::fprintf(stderr, "sip: line \"%s\": unknown key \"%s\" ignored\n", section.name.c_str(),
                 key.c_str());
  }
  if (!config->password.empty()) WarnIfOthersRead(linesIniPath, "holds a password");
  if (!config->tlsKey.empty()) WarnIfOthersRead(config->tlsKey, "is the line's TLS key");
  return std::make_unique<SipLine>(std::move(*config));
}

}  // namespace sipline

void RegisterSipLineProvider() {
  tapi::RegisterLineProviderType("sip", [](const tapi::LineSection& section) {
    return sipline::MakeSipLine(section, tapi::DefaultLinesFilePath());
  });
}
