#include "PcapWriter.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace peers {

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v >> 16));
  Put16(out, static_cast<std::uint16_t>(v));
}

template <typename T>
void Raw(std::ofstream& out, T value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

void WritePcap(const std::string& path, const std::vector<PcapRtp>& packets) {
  std::ofstream out(path, std::ios::binary);
  Raw<std::uint32_t>(out, 0xa1b2c3d4);
  Raw<std::uint16_t>(out, 2);
  Raw<std::uint16_t>(out, 4);
  Raw<std::int32_t>(out, 0);
  Raw<std::uint32_t>(out, 0);
  Raw<std::uint32_t>(out, 65535);
  Raw<std::uint32_t>(out, 1);  // Ethernet
  std::uint16_t sequence = 1000;
  std::uint32_t timestamp = 8000;
  std::uint32_t micros = 0;
  for (const PcapRtp& rtp : packets) {
    std::vector<std::uint8_t> frame(12, 0);  // MAC addresses
    Put16(frame, 0x0800);
    std::size_t udpLength = 8 + 12 + rtp.payload.size();
    frame.push_back(0x45);
    frame.push_back(0);
    Put16(frame, static_cast<std::uint16_t>(20 + udpLength));
    Put32(frame, 0);
    frame.push_back(64);
    frame.push_back(17);
    Put16(frame, 0);
    Put32(frame, 0x7f000001);
    Put32(frame, 0x7f000001);
    Put16(frame, 40000);
    Put16(frame, 40002);
    Put16(frame, static_cast<std::uint16_t>(udpLength));
    Put16(frame, 0);
    frame.push_back(0x80);
    frame.push_back(static_cast<std::uint8_t>((rtp.marker ? 0x80 : 0) | rtp.payloadType));
    Put16(frame, sequence++);
    Put32(frame, timestamp);
    timestamp += 160;
    Put32(frame, 0x12345678);
    frame.insert(frame.end(), rtp.payload.begin(), rtp.payload.end());
    Raw<std::uint32_t>(out, 1000 + micros / 1000000);
    Raw<std::uint32_t>(out, micros % 1000000);
    Raw<std::uint32_t>(out, static_cast<std::uint32_t>(frame.size()));
    Raw<std::uint32_t>(out, static_cast<std::uint32_t>(frame.size()));
    out.write(reinterpret_cast<const char*>(frame.data()),
              static_cast<std::streamsize>(frame.size()));
    micros += 20000;
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::int16_t> TouchTone(char key, int ms) {
  static const char* kKeys = "123A456B789C*0#D";
  const char* at = std::strchr(kKeys, key);
  if (at == nullptr || key == 0) throw std::invalid_argument("no such key");
  int index = static_cast<int>(at - kKeys);
  const double low[] = {697, 770, 852, 941};
  const double high[] = {1209, 1336, 1477, 1633};
  std::vector<std::int16_t> samples;
  for (int i = 0; i < ms * 8; ++i) {
    double t = i / 8000.0;
    double value = 6000 * std::sin(2 * M_PI * low[index / 4] * t) +
                   6000 * std::sin(2 * M_PI * high[index % 4] * t);
    samples.push_back(static_cast<std::int16_t>(value));
  }
  return samples;
}

std::vector<std::uint8_t> EncodeMuLaw(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> codes;
  for (std::int16_t sample : samples) {
    int value = sample;
    int sign = value < 0 ? 0x80 : 0;
    int magnitude = std::min(std::abs(value), 32635) + 0x84;
    int exponent = 7;
    for (int mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    codes.push_back(static_cast<std::uint8_t>(~(sign | exponent << 4 | mantissa)));
  }
  return codes;
}

std::vector<PcapRtp> Packetize(const std::vector<std::uint8_t>& codes, std::uint8_t payloadType) {
  std::vector<PcapRtp> packets;
  for (std::size_t at = 0; at + 160 <= codes.size(); at += 160) {
    packets.push_back(
        {payloadType, at == 0,
         std::vector<std::uint8_t>(codes.begin() + static_cast<std::ptrdiff_t>(at),
                                   codes.begin() + static_cast<std::ptrdiff_t>(at + 160))});
  }
  return packets;
}

}  // namespace peers
