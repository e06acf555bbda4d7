#pragma once
// RTP streams as pcap files, for SIPp's play_pcap_audio: in-band touch tones in G.711.
#include <cstdint>
#include <string>
#include <vector>

namespace peers {

struct PcapRtp {
  std::uint8_t payloadType = 0;
  bool marker = false;
  std::vector<std::uint8_t> payload;
};

// One packet every 20 ms, as UDP over IPv4 over Ethernet.
void WritePcap(const std::string& path, const std::vector<PcapRtp>& packets);

// 8 kHz samples of the touch tone of `key` (its two frequencies), `ms` long.
std::vector<std::int16_t> TouchTone(char key, int ms);
std::vector<std::uint8_t> EncodeMuLaw(const std::vector<std::int16_t>& samples);
// Packets of 160 samples each, marker on the first.
std::vector<PcapRtp> Packetize(const std::vector<std::uint8_t>& codes, std::uint8_t payloadType);

}  // namespace peers
