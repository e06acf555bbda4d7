#include "ModemProfile.h"

namespace modem {
namespace {

std::vector<ModemProfile> MakeProfiles() {
  using K = SampleKind;
  // Conexant's AT+VSM=? methods; modems built on its chip sets list them too.
  const std::vector<VoiceFormat> conexantFormats = {
      {1, "UNSIGNED PCM", 8, K::kUnsigned8}, {128, "8-BIT LINEAR", 8, K::kSigned8},
      {129, "ADPCM", 4, K::kCompressed},     {130, "UNSIGNED PCM", 8, K::kUnsigned8},
      {131, "ULAW", 8, K::kMuLaw},           {132, "ALAW", 8, K::kALaw},
      {133, "LINEAR", 16, K::kLinear16},
  };
  return {
      // Conexant's reference for host-processed modems (as in USB "softmodems"): V.253 with
      // seven methods at 7200 or 8000 samples per second, +VLS=1 answers with OK, one
      // shielded code per DTMF digit.
      {"conexant",
       "CONEXANT",
       "CX93001-EIS_V0.2002-V92",
       "2002",
       "56000",
       conexantFormats,
       true,
       {7200, 8000},
       "AT+VLS=1",
       "OK",
       DtmfForm::kSingle,
       CallerIdStyle::kSpaced},
      // Conexant's CX81801 family (the Multi-Tech SocketModems): only unsigned 8-bit PCM
      // besides ADPCM, listed without parentheses; DTMF comes framed by start and end codes
      // with the digit repeated for every 70 ms the key is held.
      {"socketmodem",
       "Multi-Tech Systems",
       "MT5600SMI",
       "1.07",
       "MT5600SMI",
       {{1, "UNSIGNED PCM", 8, K::kUnsigned8},
        {129, "IMA ADPCM", 4, K::kCompressed},
        {130, "UNSIGNED PCM", 8, K::kUnsigned8},
        {140, "2 Bit ADPCM", 2, K::kCompressed},
        {141, "4 Bit ADPCM", 4, K::kCompressed}},
       false,
       {8000},
       "AT+VLS=1",
       "OK",
       DtmfForm::kFramed,
       CallerIdStyle::kSpaced},
      // U.S. Robotics: answering in voice is ATA and going off-hook reports VCON, as does
      // the end of a transmission; its 56K reference lists the Conexant methods.
      {"usr",
       "U.S. Robotics",
       "USR5637 56K USB Faxmodem",
       "1.2.23",
       "5601",
       conexantFormats,
       true,
       {7200, 8000},
       "ATA",
       "VCON",
       DtmfForm::kSingle,
       CallerIdStyle::kSpaced},
      // The methods ITU-T V.253 numbers itself (signed and unsigned PCM, G.711 mu-law and
      // A-law), DTMF framed by <DLE>/ and <DLE>~, and the caller-ID pairs written without
      // blanks, as several manuals' tables print them (DATE=MMDD).
      {"v253",
       "ITU-T",
       "V.253 reference",
       "1998",
       "V253",
       {{0, "SIGNED PCM", 8, K::kSigned8},
        {1, "UNSIGNED PCM", 8, K::kUnsigned8},
        {4, "G.711U", 8, K::kMuLaw},
        {5, "G.711A", 8, K::kALaw}},
       true,
       {8000},
       "AT+VLS=1",
       "OK",
       DtmfForm::kFramed,
       CallerIdStyle::kCompact},
      // A modem with voice class but only ADPCM and CELP (the ZyXEL U-1496 lists these):
      // nothing a telephone poll can send.
      {"adpcm-only",
       "ZyXEL",
       "U-1496E",
       "6.16",
       "1496",
       {{1, "CELP", 1, K::kCompressed},
        {2, "ADPCM", 2, K::kCompressed},
        {3, "ADPCM", 3, K::kCompressed}},
       true,
       {9600},
       "AT+VLS=1",
       "VCON",
       DtmfForm::kSingle,
       CallerIdStyle::kSpaced},
  };
}

}  // namespace

const std::vector<ModemProfile>& ModemProfiles() {
  static const std::vector<ModemProfile> profiles = MakeProfiles();
  return profiles;
}

const ModemProfile& FindModemProfile(const std::string& name) {
  for (const ModemProfile& profile : ModemProfiles()) {
    if (profile.name == name) return profile;
  }
  return ModemProfiles().front();
}

std::vector<std::string> FormatListing(const ModemProfile& profile) {
  std::string rates;
  for (int rate : profile.rates) rates += (rates.empty() ? "" : ",") + std::to_string(rate);
  std::string tail =
      profile.rangesInParentheses ? ",(" + rates + "),(0),(0)" : "," + rates + ",0,0";
  std::vector<std::string> lines;
  for (const VoiceFormat& format : profile.formats) {
    lines.push_back(std::to_string(format.code) + ",\"" + format.name + "\"," +
                    std::to_string(format.bitsPerSample) + ",0" + tail);
  }
  return lines;
}

}  // namespace modem
