#include "VoiceModem.h"

namespace modem {
namespace {

bool EndsTransmission(char code) { return code == kEtx || code == kCan; }

}  // namespace

VoiceModem::VoiceModem(ModemProfile profile, std::size_t bufferBytes, Output output)
    : profile_(std::move(profile)),
      bufferBytes_(bufferBytes),
      output_(std::move(output)),
      decoder_([this](char code) {
        if (code == kEtx) {
          ending_ = true;
        } else if (code == kCan) {
          cancelled_ = true;
        } else if (transmission_) {
          transmission_->otherCodes.push_back(code);
        }
      }) {
  Reset();
}

void VoiceModem::Reset() {
  echo_ = verbose_ = true;
  quiet_ = false;
  fclass_ = vcid_ = vls_ = vit_ = 0;
  format_ = profile_.formats.front();
  rate_ = profile_.rates.back();
  softwareFlow_ = false;
  computerSoftwareFlow_ = false;
}

std::string VoiceModem::Result(const std::string& text) const {
  if (quiet_) return "";
  if (verbose_) return "\r\n" + text + "\r\n";
  static const std::vector<std::pair<std::string, std::string>> numbers = {
      {"OK", "0"}, {"CONNECT", "1"}, {"RING", "2"}, {"NO CARRIER", "3"}, {"ERROR", "4"}};
  for (const auto& [word, number] : numbers) {
    if (word == text) return number + "\r";
  }
  return text + "\r";
}

std::string VoiceModem::Info(const std::string& text) const {
  return verbose_ ? "\r\n" + text + "\r\n" : text + "\r\n";
}

void VoiceModem::Receive(const char* bytes, std::size_t size, Clock::time_point now) {
  std::string kept;
  if (computerSoftwareFlow_) {
    // The computer's DC1 and DC3 stop and start the modem's output; they are never data.
    for (std::size_t i = 0; i < size; ++i) {
      if (bytes[i] != kXon && bytes[i] != kXoff) kept.push_back(bytes[i]);
    }
    bytes = kept.data();
    size = kept.size();
  }
  Tick(now);
  std::size_t used = 0;
  while (used < size) {
    if (transmission_ && !ending_) {
      std::vector<std::uint8_t> data;
      used += decoder_.Feed(bytes + used, size - used, data, EndsTransmission);
      buffer_->Push(data, now);
      if (cancelled_) FinishTransmission("CAN", true);
      Tick(now);
    } else if (transmission_) {
      // Typed after <DLE><ETX>: read once the modem is back in command mode.
      deferred_.append(bytes + used, size - used);
      return;
    } else {
      CommandInput(bytes[used++], now);
    }
  }
}

void VoiceModem::CommandInput(char c, Clock::time_point now) {
  if (c == kXon || c == kXoff) return;
  if (echo_) output_(std::string(1, c));
  if (c == '\r') {
    std::string line;
    line.swap(line_);
    // Whatever came before the last "AT" is line noise to a modem.
    std::size_t at = std::string::npos;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
      if ((line[i] == 'A' || line[i] == 'a') && (line[i + 1] == 'T' || line[i + 1] == 't')) at = i;
    }
    if (at != std::string::npos) Execute(line.substr(at), now);
  } else if (c == '\b' || c == 0x7F) {
    if (!line_.empty()) line_.pop_back();
  } else if (c != '\n' && line_.size() < 256) {
    line_ += c;
  }
}

void VoiceModem::GoOffHook() {
  offHook_ = true;
  callPresent_ = false;
}

void VoiceModem::GoOnHook() {
  if (transmission_) FinishTransmission("hang-up", false);
  offHook_ = false;
  vls_ = 0;
}

void VoiceModem::StartTransmission(Clock::time_point now) {
  transmission_ = std::make_unique<Transmission>();
  transmission_->format = format_;
  transmission_->rate = rate_;
  transmission_->softwareFlow = softwareFlow_;
  int bytesPerSample = BytesPerSample(format_.kind);
  double bytesPerSecond =
      bytesPerSample > 0 ? bytesPerSample * rate_ : format_.bitsPerSample * rate_ / 8.0;
  buffer_ = std::make_unique<PlayoutBuffer>(bufferBytes_, bytesPerSecond, now);
  decoder_.Reset();
  ending_ = cancelled_ = xoffSent_ = false;
}

void VoiceModem::FinishTransmission(const std::string& ending, bool report) {
  Transmission done = *transmission_;
  done.bytes = buffer_->Accepted();
  done.overflowBytes = buffer_->OverflowBytes();
  done.underruns = buffer_->Underruns();
  done.ending = ending;
  done.finished = true;
  transmissions_.push_back(std::move(done));
  transmission_.reset();
  buffer_.reset();
  ending_ = cancelled_ = false;
  if (xoffSent_) output_(std::string(1, kXon));
  xoffSent_ = false;
  if (report) output_(Result(profile_.offHookResult));
}

Transmission VoiceModem::Current() const {
  if (!transmission_) return {};
  Transmission now = *transmission_;
  now.bytes = buffer_->Accepted();
  now.overflowBytes = buffer_->OverflowBytes();
  now.underruns = buffer_->Underruns();
  return now;
}

void VoiceModem::Tick(Clock::time_point now) {
  while (!delayed_.empty() && delayed_.front().due <= now) {
    output_(delayed_.front().bytes);
    delayed_.erase(delayed_.begin());
  }
  if (!transmission_) return;
  buffer_->Advance(now);
  if (ending_ && buffer_->Level() == 0) {
    FinishTransmission("ETX", true);
    std::string typed;
    typed.swap(deferred_);
    Receive(typed.data(), typed.size(), now);
    return;
  }
  if (!softwareFlow_) return;
  std::size_t level = buffer_->Level(), capacity = buffer_->Capacity();
  if (!xoffSent_ && level >= capacity * 3 / 4) {
    output_(std::string(1, kXoff));
    xoffSent_ = true;
    ++transmission_->flowStops;
  } else if (xoffSent_ && level <= capacity / 4) {
    output_(std::string(1, kXon));
    xoffSent_ = false;
  }
}

std::optional<Clock::time_point> VoiceModem::NextDeadline(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  if (!delayed_.empty()) next = delayed_.front().due;
  if (!transmission_) return next;
  // Often enough to keep XON/XOFF timely and the playout moving.
  Clock::time_point playout =
      ending_ ? buffer_->DrainedAt(now) : now + std::chrono::milliseconds(5);
  return next ? std::min(*next, playout) : playout;
}

void VoiceModem::NoCarrier(Clock::time_point now) {
  Tick(now);
  if (transmission_) FinishTransmission("NO CARRIER", false);
  offHook_ = false;
  vls_ = 0;
  output_(Result("NO CARRIER"));
}

void VoiceModem::PowerOn(Clock::time_point now) {
  LineDropped(now);
  Reset();
  callPresent_ = false;
  hung_ = false;
  hangsAt_.clear();
  delayed_.clear();
  deferred_.clear();
}

void VoiceModem::LineDropped(Clock::time_point now) {
  Tick(now);
  if (transmission_) FinishTransmission("hang-up", false);
  offHook_ = false;
  vls_ = 0;
  line_.clear();
}

}  // namespace modem
