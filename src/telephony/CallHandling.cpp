// What the line monitor does with each line message of a call, and the pool entries.
#include <cstdio>
#include <cstring>
#include <vector>

#include "playback/Play.h"
#include "telephony/PoolFile.h"
#include "telephony/Processor.h"

namespace {

constexpr UINT kNoWaveDevice = static_cast<UINT>(-1);

// A zero-filled record of `size` bytes with dwTotalSize set, as every variable-size record
// goes to the line API.
template <typename Record>
Record* FreshRecord(std::vector<BYTE>& buffer, DWORD size) {
  buffer.assign(size, 0);
  auto* record = reinterpret_cast<Record*>(buffer.data());
  record->dwTotalSize = size;
  return record;
}

// Whether `size` bytes at `offset` lie inside the record.
bool Inside(const std::vector<BYTE>& record, DWORD offset, DWORD size) {
  return offset <= record.size() && size <= record.size() - offset;
}

// The caller ID comes from the caller's side of the line. Up to its first NUL and without the
// other control characters, which would forge lines in the log and the pool file.
std::string CallerIdIn(const std::vector<BYTE>& record) {
  const auto* info = reinterpret_cast<const LINECALLINFO*>(record.data());
  if (info->dwCallerIDSize == 0 || !Inside(record, info->dwCallerIDOffset, info->dwCallerIDSize)) {
    return "";
  }
  std::string text;
  for (DWORD i = 0; i < info->dwCallerIDSize; ++i) {
    BYTE c = record[info->dwCallerIDOffset + i];
    if (c == 0) break;
    if (c >= 0x20 && c != 0x7F) text += static_cast<char>(c);
  }
  return text;
}

}  // namespace

void TeleProcessor::CallStateChanged(const LINEMESSAGE& message) {
  switch (message.dwParam1) {
    case LINECALLSTATE_OFFERING:
      CallHandle = message.hDevice;
      PostLog("Incomming Call Offer....");
      break;
    case LINECALLSTATE_CONNECTED:
      PostLog("Call Connected.");
      break;
    case LINECALLSTATE_DISCONNECTED:
      PostLog("Call disconnected.");
      lineDrop(CallHandle, nullptr, 0);
      lineDeallocateCall(CallHandle);
      break;
    case LINECALLSTATE_IDLE:
      lineDrop(CallHandle, nullptr, 0);
      lineDeallocateCall(CallHandle);
      PostLog("Idle call droped.");
      break;
    default:
      break;
  }
}

void TeleProcessor::LineClosed() {
  PostLog("Line closed.");
  lineDeallocateCall(CallHandle);
}

void TeleProcessor::NewCall(HCALL call) {
  CallHandle = call;
  PostLog("Incomming Call....");
}

void TeleProcessor::Ringing() {
  PostLog("Ringing...");
  lineAnswer(CallHandle, nullptr, 0);
  WaveOutID = GetWaveOutID();
  GetCallerID();
  ReleasePlayer();
  ActivePlayer = new PlayWave(true);
  ActivePlayer->SetPrompt(WaveOutID, WelcomeFile, "", ThreadID(), Timeout);
  ActivePlayer->Resume();
  PostLog("Initializing Digit monitoring.");
  lineMonitorDigits(CallHandle, LINEDIGITMODE_DTMF);
}

void TeleProcessor::ReleasePlayer() {
  if (ActivePlayer == nullptr) return;
  PostThreadMessageA(ActivePlayer->ThreadID(), WM_STOP_WAVE, 0, 0);
  ActivePlayer->WaitFor();
  delete ActivePlayer;
  ActivePlayer = nullptr;
}

void TeleProcessor::KeyPressed(char key) {
  if (ActivePlayer == nullptr) return;
  if (key >= '0' && key <= '9' && key - '0' <= OptionCount) {
    RecordOption(std::string(1, key));
    ActivePlayer->SetPrompt(WaveOutID, ByeFile, "Last", ThreadID(), Timeout);
  }
  PostThreadMessageA(ActivePlayer->ThreadID(), WM_PLAY_NEXT, 0, 0);
}

UINT TeleProcessor::GetWaveOutID() {
  std::vector<BYTE> buffer;
  auto* id = FreshRecord<VARSTRING>(buffer, sizeof(VARSTRING));
  if (lineGetIDA(LineHandle, 0, CallHandle, LINECALLSELECT_CALL, id, "wave/out") != 0) {
    return kNoWaveDevice;
  }
  if (id->dwNeededSize > id->dwTotalSize) {
    id = FreshRecord<VARSTRING>(buffer, id->dwNeededSize);
    if (lineGetIDA(LineHandle, 0, CallHandle, LINECALLSELECT_CALL, id, "wave/out") != 0) {
      return kNoWaveDevice;
    }
  }
  UINT device;
  if (id->dwStringSize < sizeof device || !Inside(buffer, id->dwStringOffset, sizeof device)) {
    return kNoWaveDevice;
  }
  std::memcpy(&device, buffer.data() + id->dwStringOffset, sizeof device);
  return device;
}

void TeleProcessor::GetCallerID() {
  std::vector<BYTE> buffer;
  auto* info = FreshRecord<LINECALLINFO>(buffer, sizeof(LINECALLINFO));
  LONG result = lineGetCallInfoA(CallHandle, info);
  if (result == 0 && info->dwNeededSize > info->dwTotalSize) {
    info = FreshRecord<LINECALLINFO>(buffer, info->dwNeededSize);
    result = lineGetCallInfoA(CallHandle, info);
  }
  CallerID = result == 0 ? CallerIdIn(buffer) : "";
  PostLog(CallerID);
}

void TeleProcessor::RecordOption(const std::string& digit) {
  // The caller still hears the goodbye and the activity log stays as it is, but a lost
  // vote is never silent: the operator learns which one and why. An entry is two fields: a
  // comma of the caller's would make it read as a vote never given.
  std::string caller = CallerID;
  std::erase(caller, ',');
  const std::string vote = caller + "," + digit;
  std::string why;
  if (!AppendPoolEntry(PoolFile, vote + "\r\n", &why)) {
    std::fprintf(stderr, "pool: the vote \"%s\" was lost: %s: %s\n", vote.c_str(), PoolFile.c_str(),
                 why.c_str());
  }
}
