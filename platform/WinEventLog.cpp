#include "platform/WinEventLog.h"

#include <cstring>
#include <vector>

#include "platform/Handles.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "rtl/SysUtils.h"

namespace win {

namespace {

using platform::Fail;

constexpr DWORD kRecordHeader = 56;
constexpr DWORD kSignature = 0x654C664C;  // "LfLe"

struct LogFacts {
  String name;
  DWORD count = 0;
  uint32_t oldest = 0, newest = 0;  // seconds since 1970, UTC
};

class EventLogObject : public platform::KernelObject {
 public:
  LogFacts log;
  String computer;
  DWORD next = 0;        // record number of the next sequential read (0: not started)
  bool started = false;  // a sequential read has set the direction's start
};

// "<count>,<oldest>,<newest>" with the times as "DD.MM.YYYY HH:NN:SS".
bool ParseLog(const String& name, String text, LogFacts& out) {
  if (size_t c = text.find(u';'); c != String::npos) text.resize(c);  // a comment behind it
  std::vector<String> parts;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find(u',', i);
    if (j == String::npos) j = text.size();
    parts.push_back(Trim(text.substr(i, j - i)));
    i = j + 1;
  }
  Integer count = 0;
  if (parts.empty() || !TryStrToInt(parts[0], count) || count < 0) return false;
  out.name = name;
  out.count = DWORD(count);
  TDateTime t = 0;
  if (parts.size() > 1 && TryStrToDateTime(parts[1], t)) out.oldest = uint32_t(DateTimeToUnix(t));
  out.newest = out.oldest;
  if (parts.size() > 2 && TryStrToDateTime(parts[2], t)) out.newest = uint32_t(DateTimeToUnix(t));
  if (out.newest < out.oldest) out.newest = out.oldest;
  return true;
}

bool FindLog(const platform::Machine& m, const String& name, LogFacts& out) {
  auto it = m.iniSections.find(u"EVENTLOG");
  if (it == m.iniSections.end()) return false;
  for (const auto& [key, value] : it->second)
    if (platform::SameName(Trim(key), Trim(name))) return ParseLog(Trim(key), value, out);
  return false;
}

// The record with that number (1 the oldest) as Windows lays it out.
std::vector<uint8_t> Record(const EventLogObject& o, DWORD number) {
  const LogFacts& l = o.log;
  uint32_t time = l.oldest;
  if (l.count > 1)
    time = uint32_t(l.oldest + uint64_t(l.newest - l.oldest) * (number - 1) / (l.count - 1));
  const String source = l.name;
  size_t size = kRecordHeader + (source.size() + 1) * 2 + (o.computer.size() + 1) * 2;
  size = (size + 3) & ~size_t(3);
  const size_t strings = size;
  size += 4;  // the closing length
  std::vector<uint8_t> r(size, 0);
  PutLE32(&r[0], uint32_t(size));
  PutLE32(&r[4], kSignature);
  PutLE32(&r[8], number);
  PutLE32(&r[12], time);
  PutLE32(&r[16], time);
  PutLE16(&r[24], 4);  // EVENTLOG_INFORMATION_TYPE
  PutLE32(&r[36], uint32_t(strings));
  PutLE32(&r[44], uint32_t(strings));
  PutLE32(&r[52], uint32_t(strings));
  size_t at = kRecordHeader;
  for (const String* s : {&source, &o.computer}) {
    for (char16_t c : *s) PutLE16(&r[at], c), at += 2;
    at += 2;
  }
  PutLE32(&r[size - 4], uint32_t(size));
  return r;
}

}  // namespace

HANDLE OpenEventLogW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
  if (lpUNCServerName && *lpUNCServerName) {
    SetLastError(ERROR_BAD_NETPATH);
    return nullptr;
  }
  if (!lpSourceName || !*lpSourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const platform::Machine& m = platform::Current();
  if (m.kind != platform::MachineKind::Simulated) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto obj = std::make_shared<EventLogObject>();
  if (!FindLog(m, lpSourceName, obj->log)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  obj->computer = m.os.computerName;
  SetLastError(ERROR_SUCCESS);
  return platform::InsertHandle(obj);
}

BOOL CloseEventLog(HANDLE hEventLog) {
  if (!platform::ReferenceHandleAs<EventLogObject>(hEventLog)) return Fail(ERROR_INVALID_HANDLE);
  platform::RemoveHandle(hEventLog);
  return TRUE;
}

BOOL GetNumberOfEventLogRecords(HANDLE hEventLog, DWORD* NumberOfRecords) {
  auto o = platform::ReferenceHandleAs<EventLogObject>(hEventLog);
  if (!o) return Fail(ERROR_INVALID_HANDLE);
  if (!NumberOfRecords) return Fail(ERROR_INVALID_PARAMETER);
  *NumberOfRecords = o->log.count;
  return TRUE;
}

BOOL GetOldestEventLogRecord(HANDLE hEventLog, DWORD* OldestRecord) {
  auto o = platform::ReferenceHandleAs<EventLogObject>(hEventLog);
  if (!o) return Fail(ERROR_INVALID_HANDLE);
  if (!OldestRecord) return Fail(ERROR_INVALID_PARAMETER);
  *OldestRecord = o->log.count ? 1 : 0;
  return TRUE;
}

BOOL ReadEventLogW(HANDLE hEventLog, DWORD dwReadFlags, DWORD dwRecordOffset, LPVOID lpBuffer,
                   DWORD nNumberOfBytesToRead, DWORD* pnBytesRead,
                   DWORD* pnMinNumberOfBytesNeeded) {
  auto o = platform::ReferenceHandleAs<EventLogObject>(hEventLog);
  if (!o) return Fail(ERROR_INVALID_HANDLE);
  const bool seq = dwReadFlags & EVENTLOG_SEQUENTIAL_READ, seek = dwReadFlags & EVENTLOG_SEEK_READ;
  const bool fwd = dwReadFlags & EVENTLOG_FORWARDS_READ,
             back = dwReadFlags & EVENTLOG_BACKWARDS_READ;
  if (!pnBytesRead || !pnMinNumberOfBytesNeeded || seq == seek || fwd == back)
    return Fail(ERROR_INVALID_PARAMETER);
  *pnBytesRead = 0;
  *pnMinNumberOfBytesNeeded = 0;
  DWORD number = seek ? dwRecordOffset : (o->started ? o->next : (fwd ? 1 : o->log.count));
  if (seek && (number < 1 || number > o->log.count)) return Fail(ERROR_INVALID_PARAMETER);
  auto* out = static_cast<uint8_t*>(lpBuffer);
  DWORD used = 0;
  while (number >= 1 && number <= o->log.count) {
    const std::vector<uint8_t> r = Record(*o, number);
    if (used + r.size() > nNumberOfBytesToRead || !out) {
      if (used == 0) {
        *pnMinNumberOfBytesNeeded = DWORD(r.size());
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      break;
    }
    std::memcpy(out + used, r.data(), r.size());
    used += DWORD(r.size());
    number = fwd ? number + 1 : number - 1;
  }
  if (used == 0) return Fail(ERROR_HANDLE_EOF);
  o->started = true;
  o->next = number;
  *pnBytesRead = used;
  return TRUE;
}

}  // namespace win
