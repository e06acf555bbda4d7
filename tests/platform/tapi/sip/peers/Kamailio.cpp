#include "Kamailio.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "FreePort.h"

namespace peers {

namespace {

const char* kModules = "/usr/lib/x86_64-linux-gnu/kamailio/modules/";

std::string Config(std::uint16_t port, const std::string& password, const std::string& number,
                   bool tcp) {
  std::string modules;
  for (const char* name : {"kex", "corex", "tm", "sl", "rr", "pv", "maxfwd", "usrloc", "registrar",
                           "textops", "siputils", "xlog", "auth"}) {
    modules += "loadmodule \"" + std::string(name) + ".so\"\n";
  }
  return "#!KAMAILIO\n"
         "debug=2\n"
         "log_stderror=yes\n"
         "children=2\n"
         "auto_aliases=no\n"
         "listen=udp:127.0.0.1:" +
         std::to_string(port) +
         (tcp ? "\nlisten=tcp:127.0.0.1:" + std::to_string(port) : std::string()) + "\nmpath=\"" +
         kModules + "\"\n" + modules +
         "modparam(\"usrloc\", \"db_mode\", 0)\n"
         "request_route {\n"
         "  if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); "
         "exit; }\n"
         "  if (is_method(\"REGISTER\")) {\n"
         "    if (!pv_www_authenticate(\"$td\", \"" +
         password +
         "\", \"0\")) {\n"
         "      www_challenge(\"$td\", \"0\");\n"
         "      exit;\n"
         "    }\n"
         "    save(\"location\");\n"
         "    exit;\n"
         "  }\n"
         "  if (has_totag()) {\n"
         "    if (loose_route()) { t_relay(); exit; }\n"
         "    if (is_method(\"ACK\")) { if (t_check_trans()) t_relay(); exit; }\n"
         "    sl_send_reply(\"404\", \"Not here\");\n"
         "    exit;\n"
         "  }\n"
         "  if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
         "  if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }\n"
         "  if (is_method(\"INVITE\")) {\n"
         "    record_route();\n"
         "    append_hf(\"P-Asserted-Identity: <sip:" +
         number +
         "@pbx.test>\\r\\n\");\n"
         "  }\n"
         "  t_relay();\n"
         "}\n";
}

}  // namespace

bool Kamailio::Installed() { return ::access("/usr/sbin/kamailio", X_OK) == 0; }

Kamailio::Kamailio(const TempFolder& folder, const std::string& password,
                   const std::string& assertedNumber, bool tcp)
    : port_(FreeUdpPort()) {
  folder.Write("kamailio.cfg", Config(port_, password, assertedNumber, tcp));
  process_ = std::make_unique<ChildProcess>(
      "kamailio",
      std::vector<std::string>{"kamailio", "-f", folder.File("kamailio.cfg"), "-DD", "-E", "-w",
                               folder.Path(), "-P", folder.File("kamailio.pid")},
      folder.Path());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline && process_->Running()) {
    if (!PortIsFree(port_)) {
      ready_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace peers
