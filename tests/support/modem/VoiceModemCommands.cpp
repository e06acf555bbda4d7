// The AT command interpreter of VoiceModem: basic commands (E0, H, Z, &K3, S0=0 ...) and
// extended ones (+FCLASS=8, +VSM=?, +VTX ...), several to a line, ";" between extended ones.
#include <algorithm>
#include <cctype>
#include <set>

#include "VoiceModem.h"

namespace modem {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::vector<int> Numbers(const std::string& value) {
  std::vector<int> numbers;
  std::string current;
  for (char c : value + ",") {
    if (c == ',') {
      numbers.push_back(current.empty() ? -1 : std::stoi(current));
      current.clear();
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      if (current.size() < 6) current += c;
    } else if (c != ' ') {
      return {};
    }
  }
  return numbers;
}

// Settings a poll does not depend on; the modem takes them and leaves the audio alone.
const std::set<std::string> kInert = {"+VEM", "+VTD", "#VTD", "+VDT", "+VGT", "+VGR", "+VGM",
                                      "+VGS", "+VNH", "+VRA", "+VRN", "+VSD", "+VDR", "+VBT",
                                      "+VSP", "+IPR", "+ICF", "+VSS", "+VCT", "+VPR"};

}  // namespace

void VoiceModem::Execute(const std::string& line, Clock::time_point now) {
  commands_.push_back({now, line});
  hung_ = hung_ || (!hangsAt_.empty() && line == hangsAt_);
  if (hung_) return;
  if (std::find(refused_.begin(), refused_.end(), line) != refused_.end()) {
    output_(Result("ERROR"));
    return;
  }
  lineResult_ = "OK";
  std::string info;
  bool ok = true;
  std::size_t i = 2;
  auto number = [&]() {
    int value = 0;
    bool any = false;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && value < 10000) {
      value = value * 10 + (line[i++] - '0');
      any = true;
    }
    return any ? value : 0;
  };
  while (ok && i < line.size() && !Transmitting()) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
    if (c == ' ') {
      ++i;
    } else if (c == '+' || c == '#') {
      std::size_t end = line.find(';', i);
      std::string command = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? line.size() : end + 1;
      std::size_t op = command.find_first_of("=?");
      std::string name = Upper(command.substr(0, op));
      std::string rest = op == std::string::npos ? "" : command.substr(op);
      std::string how = rest.rfind("=?", 0) == 0 ? "=?" : rest.empty() ? "" : rest.substr(0, 1);
      std::string value = how == "=" ? rest.substr(1) : "";
      ok = Extended(name, how, value, info, now);
    } else if (c == 'S') {  // registers are taken, not kept: a poll needs none of them
      ++i;
      number();
      if (i < line.size() && line[i] == '?') {
        ++i;
        info += Info("000");
      } else if (i < line.size() && line[i] == '=') {
        ++i;
        number();
      }
    } else if (c == '&' || c == '\\' || c == '%') {
      char which = i + 1 < line.size() ? static_cast<char>(std::toupper(line[i + 1])) : ' ';
      i += 2;
      int value = number();
      if (c == '&' && which == 'K') {
        ok = value == 0 || value == 3 || value == 4;
        softwareFlow_ = value == 4;
      } else if (c == '&' && which == 'F') {
        Reset();
      }
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      ++i;
      ok = Basic(c, number(), info);
      if (c == 'A') break;  // nothing after an answer is read
    } else {
      ok = false;
    }
  }
  std::string answer = !ok              ? info + Result("ERROR")
                       : Transmitting() ? ""
                                        : info + Result(lineResult_);
  if (line == slowAt_) {
    delayed_.push_back({now + slowBy_, answer});
  } else {
    output_(answer);
  }
}

bool VoiceModem::Basic(char command, int value, std::string& info) {
  switch (command) {
    case 'E':
      echo_ = value != 0;
      return true;
    case 'V':
      verbose_ = value != 0;
      return true;
    case 'Q':
      quiet_ = value != 0;
      return true;
    case 'Z':
      GoOnHook();
      Reset();
      return true;
    case 'H':
      if (value == 0) {
        GoOnHook();
      } else {
        offHook_ = true;
      }
      return true;
    case 'I':
      if (value != 0 && value != 3) return false;
      info += Info(value == 3 ? profile_.model : profile_.identity);
      return true;
    case 'A':
      if (fclass_ != 8) {
        lineResult_ = "NO CARRIER";  // no data or fax carrier is emulated
        return true;
      }
      GoOffHook();
      vls_ = 1;
      lineResult_ = profile_.offHookResult;
      return true;
    case 'D':
    case 'O':
      return false;
    default:  // L, M, X, B, W ...: speaker and result settings
      return true;
  }
}

bool VoiceModem::Extended(const std::string& name, const std::string& op, const std::string& value,
                          std::string& info, Clock::time_point now) {
  auto identity = [&](const std::string& text) {
    if (op == "=" || op == "=?") return op == "=?";
    info += Info(text);
    return true;
  };
  if (name == "+FMI" || name == "+GMI") return identity(profile_.manufacturer);
  if (name == "+FMM" || name == "+GMM") return identity(profile_.model);
  if (name == "+FMR" || name == "+GMR") return identity(profile_.revision);
  if (name == "+FCLASS") {
    if (op == "=?") info += Info("0,1,8");
    if (op == "?") info += Info(std::to_string(fclass_));
    if (op != "=") return op == "=?" || op == "?";
    std::vector<int> n = Numbers(value);
    if (n.size() != 1 || (n[0] != 0 && n[0] != 1 && n[0] != 8)) return false;
    if (n[0] != 8 && offHook_) GoOnHook();
    fclass_ = n[0];
    return true;
  }
  if (name == "+VCID" || name == "#CID") {
    if (op == "=?") info += Info("(0-2)");
    if (op == "?") info += Info(std::to_string(vcid_));
    if (op != "=") return op == "=?" || op == "?";
    std::vector<int> n = Numbers(value);
    if (n.size() != 1 || n[0] < 0 || n[0] > 2) return false;
    vcid_ = n[0];
    return true;
  }
  if (name == "+IFC") {
    if (op == "=?") info += Info("(0-2),(0-2)");
    if (op == "?") info += Info(softwareFlow_ ? "1,1" : "2,2");
    if (op != "=") return op == "=?" || op == "?";
    std::vector<int> n = Numbers(value);
    if (n.empty() || n.size() > 2) return false;
    int byModem = n.size() == 2 ? n[1] : n[0];
    if (byModem < 0 || byModem > 2) return false;
    softwareFlow_ = byModem == 1;
    computerSoftwareFlow_ = n.size() == 2 && n[0] == 1;
    return true;
  }
  if (name.rfind("+V", 0) == 0 || kInert.count(name)) {
    return VoiceSetting(name, op, value, info, now);
  }
  return false;
}

bool VoiceModem::VoiceSetting(const std::string& name, const std::string& op,
                              const std::string& value, std::string& info, Clock::time_point now) {
  // The voice commands need voice class, as the manuals say: "ERROR if not in Voice Mode".
  if (fclass_ != 8) return false;
  if (name == "+VSM") {
    if (op == "=?") {
      for (const std::string& listed : FormatListing(profile_)) info += Info(listed);
      return true;
    }
    if (op == "?") {
      info += Info(std::to_string(format_.code) + "," + std::to_string(rate_) + ",0,0");
      return true;
    }
    std::vector<int> n = Numbers(value);
    if (op != "=" || n.empty()) return false;
    int rate = n.size() > 1 && n[1] >= 0 ? n[1] : 8000;
    bool rateOk = false;
    for (int offered : profile_.rates) rateOk = rateOk || offered == rate;
    for (const VoiceFormat& format : profile_.formats) {
      if (format.code == n[0] && rateOk) {
        format_ = format;
        rate_ = rate;
        return true;
      }
    }
    return false;
  }
  if (name == "+VLS") {
    if (op == "=?")
      info += Info("0,\"\",B0804100,B0804100,B0804100\r\n1,\"T\",0B8433C1,0FE431C1,0B8431C1");
    if (op == "?") info += Info(std::to_string(vls_));
    if (op != "=") return op == "=?" || op == "?";
    std::vector<int> n = Numbers(value);
    if (n.size() != 1 || (n[0] != 0 && n[0] != 1)) return false;
    if (n[0] == 0) {
      GoOnHook();
      return true;
    }
    GoOffHook();
    vls_ = 1;
    // Off-hook, some modems answer VCON where others answer OK.
    lineResult_ = profile_.offHookResult;
    return true;
  }
  if (name == "+VIT") {
    if (op == "?") info += Info(std::to_string(vit_));
    if (op == "=") vit_ = Numbers(value).empty() ? 0 : Numbers(value)[0];
    return true;
  }
  if (name == "+VTX") {
    if (op != "" || !offHook_) return false;
    output_(info + Result("CONNECT"));
    info.clear();
    StartTransmission(now);
    return true;
  }
  if (name == "+VIP") {
    format_ = profile_.formats.front();
    rate_ = profile_.rates.back();
    return true;
  }
  if (kInert.count(name)) {
    if (op == "?") info += Info("0");
    return true;
  }
  return false;  // +VRX and the rest are not emulated
}

}  // namespace modem
