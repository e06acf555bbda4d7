#include "Certificates.h"

#include <chrono>

namespace peers {

namespace {

bool Openssl(const TempFolder& folder, const std::string& name, std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  ChildProcess openssl(name, args, folder.Path());
  return openssl.Wait(std::chrono::seconds(30)) == 0;
}

}  // namespace

TestCa::TestCa(const TempFolder& folder, const std::string& name)
    : folder_(folder), ca_{folder.File(name + "-ca.pem"), folder.File(name + "-ca.key")} {
  made_ = Openssl(folder, name + "-ca",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=" + name + " test CA", "-keyout", ca_.key,
                   "-out", ca_.certificate});
}

Certificate TestCa::Sign(const std::string& name, const std::string& subjectAltName) const {
  Certificate made{folder_.File(name + ".pem"), folder_.File(name + ".key")};
  std::string request = folder_.File(name + ".csr");
  std::string extensions = name + ".ext";
  folder_.Write(extensions, "subjectAltName=" + subjectAltName + "\n");
  bool ok = Openssl(folder_, name + "-req",
                    {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-subj", "/CN=" + name, "-keyout", made.key, "-out", request}) &&
            Openssl(folder_, name + "-sign",
                    {"x509", "-req", "-in", request, "-CA", ca_.certificate, "-CAkey", ca_.key,
                     "-CAcreateserial", "-days", "2", "-extfile", folder_.File(extensions), "-out",
                     made.certificate});
  if (!ok) made = {};
  return made;
}

}  // namespace peers
