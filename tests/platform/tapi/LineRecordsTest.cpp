#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tapi/LineRecords.h"

namespace tapi {
namespace {

constexpr unsigned char kGuard = 0xA5;

// A record of `total` bytes in a buffer with guard bytes behind it, to catch writes past it.
template <typename Record>
struct Buffer {
  explicit Buffer(DWORD total) : bytes(total + 64, kGuard), totalSize(total) {
    std::memset(bytes.data(), 0, total);
    record()->dwTotalSize = total;
  }
  Record* record() { return reinterpret_cast<Record*>(bytes.data()); }
  bool GuardIntact() const {
    for (size_t i = totalSize; i < bytes.size(); ++i) {
      if (bytes[i] != kGuard) return false;
    }
    return true;
  }
  // The text a reader takes: `size` bytes at `offset`, up to the first NUL.
  std::string Text(DWORD size, DWORD offset) const {
    if (size == 0) return "";
    EXPECT_LE(offset + size, totalSize);
    std::string text(reinterpret_cast<const char*>(bytes.data()) + offset, size);
    EXPECT_EQ(text.back(), '\0');
    return text.substr(0, text.find('\0'));
  }
  alignas(8) std::vector<unsigned char> bytes;
  DWORD totalSize;
};

TEST(LineRecords, DevCapsCarryTheirTextsOnlyWhenAllFit) {
  const LineCapabilities caps{"Front desk", "SIP, direct calls on 127.0.0.1:5060",
                              LINEMEDIAMODE_AUTOMATEDVOICE};
  const DWORD needed = sizeof(LINEDEVCAPS) + 11 + 36;
  for (DWORD total : {DWORD{sizeof(LINEDEVCAPS)}, needed - 1, needed, needed + 100}) {
    SCOPED_TRACE(total);
    Buffer<LINEDEVCAPS> buffer(total);
    FillDevCaps(buffer.record(), caps, 3);
    const LINEDEVCAPS& record = *buffer.record();
    EXPECT_TRUE(buffer.GuardIntact());
    EXPECT_EQ(record.dwTotalSize, total);
    EXPECT_EQ(record.dwNeededSize, needed);
    EXPECT_EQ(record.dwMediaModes, LINEMEDIAMODE_AUTOMATEDVOICE);
    EXPECT_EQ(record.dwPermanentLineID, 3u);
    if (total < needed) {
      EXPECT_EQ(record.dwUsedSize, sizeof(LINEDEVCAPS));
      EXPECT_EQ(record.dwLineNameSize, 0u);
      EXPECT_EQ(record.dwProviderInfoSize, 0u);
    } else {
      EXPECT_EQ(record.dwUsedSize, needed);
      EXPECT_EQ(buffer.Text(record.dwLineNameSize, record.dwLineNameOffset), "Front desk");
      EXPECT_EQ(buffer.Text(record.dwProviderInfoSize, record.dwProviderInfoOffset),
                caps.providerInfo);
    }
  }
}

TEST(LineRecords, EmptyTextsTakeNoRoom) {
  Buffer<LINEDEVCAPS> caps(sizeof(LINEDEVCAPS));
  FillDevCaps(caps.record(), {"", "", LINEMEDIAMODE_DATAMODEM}, 0);
  EXPECT_EQ(caps.record()->dwNeededSize, sizeof(LINEDEVCAPS));
  EXPECT_EQ(caps.record()->dwLineNameSize, 0u);
  EXPECT_EQ(caps.record()->dwProviderInfoSize, 0u);

  Buffer<LINECALLINFO> info(sizeof(LINECALLINFO));
  FillCallInfo(info.record(), {7, 1}, "");
  EXPECT_EQ(info.record()->dwNeededSize, sizeof(LINECALLINFO));
  EXPECT_EQ(info.record()->dwCallerIDSize, 0u);
  EXPECT_EQ(info.record()->dwCallerIDOffset, 0u);
}

TEST(LineRecords, CallInfoHoldsTheCallerIdBehindTheFixedPart) {
  const DWORD needed = sizeof(LINECALLINFO) + 8;
  for (DWORD total : {DWORD{sizeof(LINECALLINFO)}, needed - 1, needed}) {
    SCOPED_TRACE(total);
    Buffer<LINECALLINFO> buffer(total);
    buffer.record()->dwCallerIDSize = 99;  // stale values from a caller's earlier use
    FillCallInfo(buffer.record(), {7, 1}, "5551234");
    const LINECALLINFO& record = *buffer.record();
    EXPECT_TRUE(buffer.GuardIntact());
    EXPECT_EQ(record.dwNeededSize, needed);
    EXPECT_EQ(record.hLine, 7u);
    EXPECT_EQ(record.dwLineDeviceID, 1u);
    EXPECT_EQ(buffer.Text(record.dwCallerIDSize, record.dwCallerIDOffset),
              total < needed ? "" : "5551234");
  }
}

TEST(LineRecords, DeviceIdIsFourBinaryBytes) {
  Buffer<VARSTRING> small(sizeof(VARSTRING));
  FillDeviceId(small.record(), 0x01020304);
  EXPECT_TRUE(small.GuardIntact());
  EXPECT_EQ(small.record()->dwNeededSize, sizeof(VARSTRING) + 4);
  EXPECT_EQ(small.record()->dwStringSize, 0u);

  Buffer<VARSTRING> full(small.record()->dwNeededSize);
  FillDeviceId(full.record(), 0x01020304);
  const VARSTRING& record = *full.record();
  EXPECT_TRUE(full.GuardIntact());
  EXPECT_EQ(record.dwStringFormat, STRINGFORMAT_BINARY);
  ASSERT_EQ(record.dwStringSize, 4u);
  ASSERT_LE(record.dwStringOffset + 4, record.dwTotalSize);
  DWORD value;
  std::memcpy(&value, full.bytes.data() + record.dwStringOffset, 4);
  EXPECT_EQ(value, 0x01020304u);
}

}  // namespace
}  // namespace tapi
