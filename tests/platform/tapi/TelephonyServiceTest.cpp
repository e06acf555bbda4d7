#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <vector>

#include "LineApiHelpers.h"
#include "ScriptedLines.h"
#include "platform/tapi/TelephonyService.h"

namespace tapi {
namespace {

using script::CallTrace;
using script::ScriptedLines;
using test::Drain;
using test::Initialize;
using test::Open;

// A message without its callback instance and tick count.
struct Msg {
  DWORD hDevice, id, param1, param2;
  bool operator==(const Msg&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Msg& m) {
    return out << "{" << m.hDevice << ", " << m.id << ", " << m.param1 << ", " << m.param2 << "}";
  }
};

std::vector<Msg> Messages(HLINEAPP app) {
  std::vector<Msg> messages;
  for (const LINEMESSAGE& m : Drain(app)) {
    messages.push_back({m.hDevice, m.dwMessageID, m.dwParam1, m.dwParam2});
  }
  return messages;
}

class Service : public testing::Test {
 protected:
  // Opens device 0 in a new session, with ring notices on, and offers a call on it.
  void OpenAndOffer(const std::shared_ptr<script::ScriptLine>& line) {
    ASSERT_EQ(Initialize(&app_), 0);
    ASSERT_EQ(Open(app_, 0, &line_), 0);
    ASSERT_EQ(lineSetStatusMessages(line_, 0x60A, 0), 0);
    call_ = line->Offer("5551234");
    ASSERT_NE(call_, 0u);
    std::vector<LINEMESSAGE> offer = Drain(app_);
    ASSERT_EQ(offer.size(), 2u);
    hCall_ = offer[0].dwParam2;
  }

  ScriptedLines lines_;
  HLINEAPP app_ = 0;
  HLINE line_ = 0;
  ProviderCallId call_ = 0;
  HCALL hCall_ = 0;
};

TEST_F(Service, SessionsHaveQueuesOfTheirOwnAndEndWithShutdown) {
  auto line = lines_.AddLine("Desk");
  HLINEAPP owner, other;
  DWORD devices = 0;
  ASSERT_EQ(Initialize(&owner, &devices), 0);
  EXPECT_EQ(devices, 1u);
  ASSERT_EQ(Initialize(&other), 0);
  EXPECT_NE(owner, other);
  HLINE hLine;
  ASSERT_EQ(Open(owner, 0, &hLine), 0);
  EXPECT_TRUE(line->IsOpen());

  line->Offer("1");
  EXPECT_EQ(Messages(owner).size(), 2u);
  LINEMESSAGE message;
  EXPECT_EQ(lineGetMessage(other, &message, 0), LINEERR_OPERATIONFAILED);
  EXPECT_EQ(lineGetMessage(other, &message, 20), LINEERR_OPERATIONFAILED);

  EXPECT_EQ(lineShutdown(owner), 0);
  EXPECT_FALSE(line->IsOpen());
  EXPECT_EQ(lineGetMessage(owner, &message, 0), LINEERR_INVALAPPHANDLE);
  EXPECT_EQ(lineShutdown(owner), LINEERR_INVALAPPHANDLE);
  EXPECT_EQ(lineClose(hLine), LINEERR_INVALLINEHANDLE);
  EXPECT_EQ(Open(other, 0, &hLine), 0);
}

TEST_F(Service, ALineHasOneOwnerAtATime) {
  lines_.AddLine("Desk");
  HLINEAPP first, second;
  ASSERT_EQ(Initialize(&first), 0);
  ASSERT_EQ(Initialize(&second), 0);
  HLINE hLine, other;
  ASSERT_EQ(Open(first, 0, &hLine), 0);
  EXPECT_EQ(Open(second, 0, &other), LINEERR_INUSE);
  EXPECT_EQ(Open(first, 0, &other), LINEERR_INUSE);
  EXPECT_EQ(lineClose(hLine), 0);
  EXPECT_EQ(Open(second, 0, &other), 0);
}

TEST_F(Service, OpenChecksItsArguments) {
  auto line = lines_.AddLine("Data", {"Modem", "Script", LINEMEDIAMODE_DATAMODEM});
  HLINEAPP app;
  ASSERT_EQ(Initialize(&app), 0);
  HLINE hLine;
  EXPECT_EQ(Open(app + 1000, 0, &hLine), LINEERR_INVALAPPHANDLE);
  EXPECT_EQ(Open(app, 1, &hLine), LINEERR_BADDEVICEID);
  EXPECT_EQ(Open(app, 0, &hLine), LINEERR_INVALMEDIAMODE);
  EXPECT_EQ(lineOpenA(app, 0, &hLine, 0x00010004, 0, 0, LINECALLPRIVILEGE_OWNER,
                      LINEMEDIAMODE_DATAMODEM, nullptr),
            LINEERR_INCOMPATIBLEAPIVERSION);
  EXPECT_EQ(lineOpenA(app, 0, &hLine, TAPI_CURRENT_VERSION, 0, 0, LINECALLPRIVILEGE_MONITOR,
                      LINEMEDIAMODE_DATAMODEM, nullptr),
            LINEERR_INVALPRIVILEGE);
  EXPECT_EQ(line->Opens(), 0);

  line->SetOpenResult(LINEERR_NODEVICE);
  EXPECT_EQ(Open(app, 0, &hLine, LINEMEDIAMODE_DATAMODEM), LINEERR_NODEVICE);
  line->SetOpenResult(0);
  EXPECT_EQ(Open(app, 0, &hLine, LINEMEDIAMODE_DATAMODEM), 0);  // the failed open kept nothing
}

TEST_F(Service, InitializationChecksItsArguments) {
  HLINEAPP app;
  DWORD devices, version = TAPI_CURRENT_VERSION;
  LINEINITIALIZEEXPARAMS params{};
  params.dwTotalSize = sizeof params;
  params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  EXPECT_EQ(lineInitializeExA(&app, nullptr, nullptr, "t", &devices, &version, nullptr),
            LINEERR_INVALPOINTER);
  params.dwTotalSize = 20;
  EXPECT_EQ(lineInitializeExA(&app, nullptr, nullptr, "t", &devices, &version, &params),
            LINEERR_STRUCTURETOOSMALL);
  params.dwTotalSize = sizeof params;
  params.dwOptions = 1;  // a hidden window for messages: not offered
  EXPECT_EQ(lineInitializeExA(&app, nullptr, nullptr, "t", &devices, &version, &params),
            LINEERR_INVALPARAM);
  params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  version = 0x00030000;
  ASSERT_EQ(lineInitializeExA(&app, nullptr, nullptr, "t", &devices, &version, &params), 0);
  EXPECT_EQ(version, TAPI_CURRENT_VERSION);
  EXPECT_EQ(params.dwNeededSize, sizeof params);
}

TEST_F(Service, BrokenSectionsFailAloneAndKeepTheirNumbers) {
  lines_.AddLine("First");
  lines_.AddText("[Modem]\ntype=modem\n[Untyped]\nname=x\n[first]\ntype=script\n");
  lines_.AddText("[Missing]\ntype=script\nline=nobody\n");
  auto last = lines_.AddLine("Last");
  HLINEAPP app;
  DWORD devices = 0;
  ASSERT_EQ(Initialize(&app, &devices), 0);
  ASSERT_EQ(devices, 6u);
  HLINE hLine;
  DWORD version;
  LINEEXTENSIONID extension;
  for (DWORD broken = 1; broken <= 4; ++broken) {
    SCOPED_TRACE(broken);
    EXPECT_EQ(Open(app, broken, &hLine), LINEERR_NODEVICE);
    EXPECT_EQ(lineNegotiateAPIVersion(app, broken, TAPI_CURRENT_VERSION, TAPI_CURRENT_VERSION,
                                      &version, &extension),
              LINEERR_NODEVICE);
  }
  EXPECT_EQ(Open(app, 0, &hLine), 0);
  EXPECT_EQ(Open(app, 5, &hLine), 0);
  EXPECT_TRUE(last->IsOpen());
}

TEST_F(Service, TheLinesFileIsReadAgainOnceNoSessionIsLeft) {
  lines_.AddLine("First");
  HLINEAPP app;
  DWORD devices = 0;
  ASSERT_EQ(Initialize(&app, &devices), 0);
  EXPECT_EQ(devices, 1u);
  lines_.AddLine("Second");
  HLINEAPP again;
  ASSERT_EQ(Initialize(&again, &devices), 0);
  EXPECT_EQ(devices, 1u);  // the list stays while a session uses it
  lineShutdown(app);
  lineShutdown(again);
  ASSERT_EQ(Initialize(&app, &devices), 0);
  EXPECT_EQ(devices, 2u);
}

TEST_F(Service, AnUnreadableLinesFileFailsInitialization) {
  std::filesystem::create_directory(lines_.Folder() + "folder.ini");
  SetLinesFile(lines_.Folder() + "folder.ini");
  HLINEAPP app;
  EXPECT_EQ(Initialize(&app), LINEERR_INIFILECORRUPT);
}

TEST_F(Service, NegotiationAndCapabilitiesForTheDeviceList) {
  lines_.AddLine("Voice", {"Front desk", "Script voice", LINEMEDIAMODE_AUTOMATEDVOICE});
  lines_.AddLine("Data", {"", "", LINEMEDIAMODE_DATAMODEM});
  HLINEAPP app;
  ASSERT_EQ(Initialize(&app), 0);
  DWORD version = 0;
  LINEEXTENSIONID extension{1, 2, 3, 4};
  EXPECT_EQ(lineNegotiateAPIVersion(app, 0, 0x00020003, 0x00030000, &version, &extension),
            LINEERR_INCOMPATIBLEAPIVERSION);
  ASSERT_EQ(lineNegotiateAPIVersion(app, 0, TAPI_CURRENT_VERSION, TAPI_CURRENT_VERSION, &version,
                                    &extension),
            0);
  EXPECT_EQ(version, TAPI_CURRENT_VERSION);
  EXPECT_EQ(extension.dwExtensionID0, 0u);

  std::vector<char> buffer(sizeof(LINEDEVCAPS));
  auto* caps = reinterpret_cast<LINEDEVCAPS*>(buffer.data());
  caps->dwTotalSize = 100;
  EXPECT_EQ(lineGetDevCapsA(app, 0, version, 0, caps), LINEERR_STRUCTURETOOSMALL);
  caps->dwTotalSize = sizeof(LINEDEVCAPS);
  ASSERT_EQ(lineGetDevCapsA(app, 0, version, 0, caps), 0);
  ASSERT_GT(caps->dwNeededSize, caps->dwTotalSize);
  buffer.assign(caps->dwNeededSize, 0);
  caps = reinterpret_cast<LINEDEVCAPS*>(buffer.data());
  caps->dwTotalSize = static_cast<DWORD>(buffer.size());
  ASSERT_EQ(lineGetDevCapsA(app, 0, version, 0, caps), 0);
  EXPECT_STREQ(buffer.data() + caps->dwLineNameOffset, "Front desk");
  EXPECT_STREQ(buffer.data() + caps->dwProviderInfoOffset, "Script voice");

  caps->dwTotalSize = sizeof(LINEDEVCAPS);
  ASSERT_EQ(lineGetDevCapsA(app, 1, version, 0, caps), 0);
  EXPECT_EQ(caps->dwMediaModes, LINEMEDIAMODE_DATAMODEM);
  EXPECT_EQ(caps->dwLineNameSize, 0u);
}

TEST_F(Service, ACallFromOfferToRelease) {
  auto line = lines_.AddLine("Desk");
  ASSERT_EQ(Initialize(&app_), 0);
  ASSERT_EQ(Open(app_, 0, &line_), 0);
  line->Ring();  // nobody asked for ring notices yet
  ASSERT_EQ(lineSetStatusMessages(line_, 0x60A, 0), 0);
  call_ = line->Offer("5551234");
  line->Ring();
  std::vector<LINEMESSAGE> offer = Drain(app_);
  ASSERT_EQ(offer.size(), 3u);
  hCall_ = offer[0].dwParam2;
  EXPECT_NE(hCall_, 0u);
  EXPECT_EQ((Msg{offer[0].hDevice, offer[0].dwMessageID, offer[0].dwParam1, offer[0].dwParam3}),
            (Msg{line_, LINE_APPNEWCALL, 0, LINECALLPRIVILEGE_OWNER}));
  EXPECT_EQ((Msg{offer[1].hDevice, offer[1].dwMessageID, offer[1].dwParam1, 0}),
            (Msg{hCall_, LINE_CALLSTATE, LINECALLSTATE_OFFERING, 0}));
  EXPECT_EQ((Msg{offer[2].hDevice, offer[2].dwMessageID, offer[2].dwParam1, 0}),
            (Msg{line_, LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING, 0}));

  EXPECT_EQ(lineAnswer(hCall_, nullptr, 0), 0);
  EXPECT_EQ(lineAnswer(hCall_, nullptr, 0), LINEERR_INVALCALLSTATE);
  EXPECT_EQ(line->Trace(call_).answers, 1);
  EXPECT_EQ(Messages(app_),
            (std::vector<Msg>{{hCall_, LINE_CALLSTATE, LINECALLSTATE_CONNECTED, 0}}));

  line->Press(call_, "1");  // digits are not monitored yet
  EXPECT_EQ(lineMonitorDigits(hCall_, LINEDIGITMODE_DTMF), 0);
  EXPECT_TRUE(line->Trace(call_).monitoringDigits);
  line->Press(call_, "2#x");  // x is no key
  EXPECT_EQ(Messages(app_),
            (std::vector<Msg>{{hCall_, LINE_MONITORDIGITS, '2', LINEDIGITMODE_DTMF},
                              {hCall_, LINE_MONITORDIGITS, '#', LINEDIGITMODE_DTMF}}));

  line->HangUp(call_);
  EXPECT_EQ(lineDeallocateCall(hCall_), LINEERR_INVALCALLSTATE);
  EXPECT_EQ(lineDrop(hCall_, nullptr, 0), 0);
  EXPECT_EQ(Messages(app_),
            (std::vector<Msg>{{hCall_, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED, 0},
                              {hCall_, LINE_CALLSTATE, LINECALLSTATE_IDLE, 0}}));
  EXPECT_EQ(lineDrop(hCall_, nullptr, 0), LINEERR_INVALCALLSTATE);
  EXPECT_EQ(lineDeallocateCall(hCall_), 0);
  EXPECT_TRUE(line->Trace(call_).released);
  EXPECT_EQ(lineDeallocateCall(hCall_), LINEERR_INVALCALLHANDLE);
  EXPECT_EQ(lineAnswer(hCall_, nullptr, 0), LINEERR_INVALCALLHANDLE);
}

TEST_F(Service, AReleaseIsRefusedUntilTheDroppedCallIsIdle) {
  auto line = lines_.AddLine("Desk");
  line->SetIdleOnDrop(false);
  OpenAndOffer(line);
  EXPECT_EQ(lineDrop(hCall_, nullptr, 0), 0);
  EXPECT_EQ(line->Trace(call_).drops, 1);
  EXPECT_EQ(lineDeallocateCall(hCall_), LINEERR_INVALCALLSTATE);
  line->ReportIdle(call_);
  EXPECT_EQ(Messages(app_), (std::vector<Msg>{{hCall_, LINE_CALLSTATE, LINECALLSTATE_IDLE, 0}}));
  EXPECT_EQ(lineDeallocateCall(hCall_), 0);
  EXPECT_TRUE(line->Trace(call_).released);
}

TEST_F(Service, CallRecordsAreFetchedAgainAtTheNeededSize) {
  auto line = lines_.AddLine("Desk");
  OpenAndOffer(line);

  std::vector<char> buffer(sizeof(LINECALLINFO));
  auto* info = reinterpret_cast<LINECALLINFO*>(buffer.data());
  info->dwTotalSize = sizeof(LINECALLINFO);
  ASSERT_EQ(lineGetCallInfoA(hCall_, info), 0);
  EXPECT_EQ(info->dwCallerIDSize, 0u);
  ASSERT_EQ(info->dwNeededSize, sizeof(LINECALLINFO) + 8);
  buffer.assign(info->dwNeededSize, 0);
  info = reinterpret_cast<LINECALLINFO*>(buffer.data());
  info->dwTotalSize = static_cast<DWORD>(buffer.size());
  ASSERT_EQ(lineGetCallInfoA(hCall_, info), 0);
  EXPECT_EQ(std::string(buffer.data() + info->dwCallerIDOffset), "5551234");
  EXPECT_EQ(info->hLine, line_);

  std::vector<char> id(sizeof(VARSTRING));
  auto* var = reinterpret_cast<VARSTRING*>(id.data());
  var->dwTotalSize = sizeof(VARSTRING);
  EXPECT_EQ(lineGetIDA(line_, 0, hCall_, LINECALLSELECT_CALL, var, "wave/in"),
            LINEERR_INVALDEVICECLASS);
  ASSERT_EQ(lineGetIDA(line_, 0, hCall_, LINECALLSELECT_CALL, var, "wave/out"), 0);
  ASSERT_EQ(var->dwNeededSize, sizeof(VARSTRING) + 4);
  id.assign(var->dwNeededSize, 0);
  var = reinterpret_cast<VARSTRING*>(id.data());
  var->dwTotalSize = static_cast<DWORD>(id.size());
  ASSERT_EQ(lineGetIDA(0, 0, hCall_, LINECALLSELECT_CALL, var, "wave/out"), 0);
  DWORD device;
  std::memcpy(&device, id.data() + var->dwStringOffset, sizeof device);
  EXPECT_EQ(device, line->Trace(call_).waveOutDevice.value());
}

TEST_F(Service, ALostLineClosesForItsOwnerAndOpensAgain) {
  auto line = lines_.AddLine("Desk");
  OpenAndOffer(line);
  line->Lose();
  EXPECT_EQ(Messages(app_), (std::vector<Msg>{{line_, LINE_CLOSE, 0, 0}}));
  EXPECT_EQ(lineSetStatusMessages(line_, 0x60A, 0), LINEERR_INVALLINEHANDLE);
  EXPECT_EQ(line->Offer("2"), 0u);
  EXPECT_EQ(lineAnswer(hCall_, nullptr, 0), LINEERR_INVALCALLSTATE);
  EXPECT_EQ(lineDeallocateCall(hCall_), 0);  // the lost call is idle
  EXPECT_TRUE(line->Trace(call_).released);

  HLINE again;
  ASSERT_EQ(Open(app_, 0, &again), 0);
  EXPECT_EQ(line->Opens(), 2);
  EXPECT_NE(again, line_);
  EXPECT_NE(line->Offer("3"), 0u);
}

TEST_F(Service, ClosingALineEndsAndReleasesItsCalls) {
  auto line = lines_.AddLine("Desk");
  OpenAndOffer(line);
  ASSERT_EQ(lineClose(line_), 0);
  EXPECT_FALSE(line->IsOpen());
  CallTrace trace = line->Trace(call_);
  EXPECT_TRUE(trace.released);
  EXPECT_EQ(trace.state, LINECALLSTATE_IDLE);
  EXPECT_EQ(lineDrop(hCall_, nullptr, 0), LINEERR_INVALCALLHANDLE);
  line->Ring();
  EXPECT_EQ(Messages(app_), std::vector<Msg>{});
}

TEST_F(Service, EndingAllSessionsInvalidatesEveryHandle) {
  auto line = lines_.AddLine("Desk");
  OpenAndOffer(line);
  HLINEAPP other;
  ASSERT_EQ(Initialize(&other), 0);
  EndAllSessions();
  LINEMESSAGE message;
  EXPECT_EQ(lineGetMessage(app_, &message, 0), LINEERR_INVALAPPHANDLE);
  EXPECT_EQ(lineGetMessage(other, &message, 0), LINEERR_INVALAPPHANDLE);
  EXPECT_FALSE(line->IsOpen());
  EXPECT_TRUE(line->Trace(call_).released);
}

}  // namespace
}  // namespace tapi
