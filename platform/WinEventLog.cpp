#include "platform/WinEventLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/EventLogFile.h"
#include "platform/Handles.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/StopQuery.h"
#include "platform/WinFile.h"
#include "platform/WinReg.h"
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

// An open log: the records of machine.ini's [EventLog] line (a simulated machine), or those of
// the log's file on the machine's disk.
class EventLogObject : public platform::KernelObject {
 public:
  ~EventLogObject() override { platform::CloseHostFile(file); }
  DWORD Count() const {
    return reader ? DWORD(std::min<size_t>(reader->Count(), 0xFFFFFFFFu)) : log.count;
  }
  // The number of the record at the place (0 the oldest).
  DWORD NumberAt(DWORD index) const {
    uint32_t n = index + 1;
    if (reader) reader->NumberAt(index, n);
    return n;
  }
  bool IndexOf(DWORD number, DWORD& index) const {
    if (!reader) {
      if (number < 1 || number > log.count) return false;
      index = number - 1;
      return true;
    }
    size_t i = 0;
    if (!reader->IndexOf(number, i)) return false;
    index = DWORD(i);
    return true;
  }

  LogFacts log;
  String computer;
  platform::HostFile file;
  String fileName;
  std::unique_ptr<platform::EventLogFile> reader;
  int64_t next = 0;      // the place of the next sequential read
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

// ---- the log files of the machine's disk ----

// The file name of a log: a channel's "/" is "%4" in it, as Windows names the files
// (Microsoft-Windows-Sysmon/Operational in Microsoft-Windows-Sysmon%4Operational.evtx).
String LogFileName(const String& name) { return ReplaceStr(name, u"/", u"%4"); }

// A log's file name names a file of the log folder: no folder, drive or wildcard in it.
bool PlainLogName(const String& n) {
  if (n.empty() || n.size() > 256 || n == u"." || n == u"..") return false;
  for (char16_t c : n)
    if (c < 0x20 || String(u"\\/:*?\"<>|").find(c) != String::npos) return false;
  return true;
}

// %SystemRoot% and %windir% (any case) as the machine's Windows folder; empty when another
// variable remains (its value is not known here).
String ExpandRoot(const String& value, const String& windowsDir) {
  String s = Trim(value);
  for (const char16_t* var : {u"%SystemRoot%", u"%windir%"}) {
    const String v(var);
    for (size_t at = 0; (at = LowerCase(s).find(LowerCase(v), at)) != String::npos;) {
      s.replace(at, v.size(), windowsDir);
      at += windowsDir.size();
    }
  }
  return s.find(u'%') == String::npos ? s : String();
}

String RegisteredLogFile(const String& name, const String& windowsDir) {
  HKEY k = nullptr;
  const String key = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + name;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
    return String();
  char16_t buf[1024] = {};
  DWORD size = sizeof buf - sizeof(char16_t), type = 0;
  String out;
  if (RegQueryValueExW(k, u"File", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) ==
          ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ))
    out = ExpandRoot(String(buf), windowsDir);
  RegCloseKey(k);
  return out;
}

// The files that may hold the log, in the order they are tried: the one its registry key names,
// then Vista's and then the older standard places. Only files of the Windows folder's drive: a
// registry value of the examined disk never names a file elsewhere.
std::vector<String> LogFileCandidates(const platform::Machine& m, const String& name) {
  std::vector<String> out;
  const String win = m.os.windowsDir;
  if (win.size() < 2 || win[1] != u':') return out;
  const String drive = win.substr(0, 2);
  const String registered = RegisteredLogFile(name, win);
  if (registered.size() > 3 && platform::SameName(registered.substr(0, 2), drive) &&
      registered[2] == u'\\' && registered.find(u"..") == String::npos)
    out.push_back(registered);
  const String sys = m.os.systemDir.empty() ? win + u"\\System32" : m.os.systemDir;
  const String fileName = LogFileName(name);
  out.push_back(sys + u"\\winevt\\Logs\\" + fileName + u".evtx");
  static const std::pair<const char16_t*, const char16_t*> kOld[] = {
      {u"Application", u"AppEvent.Evt"},
      {u"System", u"SysEvent.Evt"},
      {u"Security", u"SecEvent.Evt"}};
  for (const auto& [log, file] : kOld)
    if (platform::SameName(name, log)) out.push_back(sys + u"\\config\\" + file);
  out.push_back(sys + u"\\config\\" + fileName + u".evt");
  return out;
}

// The event-log service reads its files in the system's own view: on 64-bit Windows the system
// folder through "Sysnative", which no Wow64 redirection moves.
String NativeView(const platform::Machine& m, const String& path) {
  const String& sys = m.os.systemDir;
  if (!m.os.is64 || sys.empty() || path.size() < sys.size() ||
      !platform::SameName(path.substr(0, sys.size()), sys) ||
      (path.size() > sys.size() && path[sys.size()] != u'\\'))
    return path;
  return m.os.windowsDir + u"\\Sysnative" + path.substr(sys.size());
}

// The file at a log's place that was not read, of the last OpenEventLogW that failed so.
thread_local platform::RefusedLogFile t_refused;

// Opens the log's file and reads its structure; false when no candidate is a log file (ARefused:
// the first candidate that is there and cannot be opened as a file, or reads as no log; its name
// empty when none is).
bool OpenLogFile(const platform::Machine& m, const String& name, EventLogObject& o,
                 platform::RefusedLogFile& ARefused) {
  ARefused = platform::RefusedLogFile();
  auto refuse = [&](const String& shown, bool opened, DWORD error) {
    if (!ARefused.file.empty()) return;
    ARefused.file = shown;
    ARefused.opened = opened;
    ARefused.error = error;
  };
  for (const String& shown : LogFileCandidates(m, name)) {
    const String path = NativeView(m, shown);
    // Only a regular file of the disk holds a log: a link (to a device, out of the image) or a
    // special file at the log's place is a log that cannot be read.
    platform::HostFile f;
    const uint32_t e = platform::OpenHostFile(
        path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, f);
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) continue;  // no log here
    if (e || !f.regular) {
      refuse(shown, false, e ? e : ERROR_BAD_FILE_TYPE);
      platform::CloseHostFile(f);
      continue;
    }
    if (f.size <= 0) {
      refuse(shown, true, ERROR_EVENTLOG_FILE_CORRUPT);
      platform::CloseHostFile(f);
      continue;
    }
    auto reader = std::make_unique<platform::EventLogFile>();
    // Reads never go past the size the open found.
    const int fd = f.fd;
    const uint64_t size = uint64_t(f.size);
    auto read = [fd](uint64_t offset, uint8_t* buf, size_t n) -> size_t {
      for (;;) {
        const ssize_t got = pread(fd, buf, std::min<size_t>(n, 1u << 20), off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        return got > 0 ? size_t(got) : 0;
      }
    };
    auto dataAt = [fd, size](uint64_t offset) -> uint64_t {
      const off_t at = lseek(fd, off_t(offset), SEEK_DATA);
      if (at >= 0) return uint64_t(at);
      return errno == ENXIO ? size : offset;  // no data after it; else every byte may hold some
    };
    if (!reader->Open(read, size, platform::StopQueried, dataAt)) {
      refuse(shown, true, ERROR_EVENTLOG_FILE_CORRUPT);
      platform::CloseHostFile(f);
      continue;
    }
    o.file = f;
    o.fileName = shown;
    o.reader = std::move(reader);
    o.log.name = name;
    return true;
  }
  return false;
}

// ---- records ----

// A record as Windows lays it out: the fixed part, the source and computer names, no strings,
// no user and no data.
std::vector<uint8_t> LayOut(uint32_t number, uint32_t generated, uint32_t written, uint32_t id,
                            uint16_t type, uint16_t category, const String& source,
                            const String& computer) {
  size_t size = kRecordHeader + (source.size() + 1) * 2 + (computer.size() + 1) * 2;
  size = (size + 3) & ~size_t(3);
  const size_t strings = size;
  size += 4;  // the closing length
  std::vector<uint8_t> r(size, 0);
  PutLE32(&r[0], uint32_t(size));
  PutLE32(&r[4], kSignature);
  PutLE32(&r[8], number);
  PutLE32(&r[12], generated);
  PutLE32(&r[16], written);
  PutLE32(&r[20], id);
  PutLE16(&r[24], type);
  PutLE16(&r[28], category);
  PutLE32(&r[36], uint32_t(strings));
  PutLE32(&r[44], uint32_t(strings));
  PutLE32(&r[52], uint32_t(strings));
  size_t at = kRecordHeader;
  for (const String* s : {&source, &computer}) {
    for (char16_t c : *s) PutLE16(&r[at], c), at += 2;
    at += 2;
  }
  PutLE32(&r[size - 4], uint32_t(size));
  return r;
}

// The record at the place (0 the oldest); false when it cannot be read.
bool RecordAt(EventLogObject& o, DWORD index, std::vector<uint8_t>& out) {
  if (!o.reader) {
    const LogFacts& l = o.log;
    uint32_t time = l.oldest;
    if (l.count > 1)
      time = uint32_t(l.oldest + uint64_t(l.newest - l.oldest) * index / (l.count - 1));
    out = LayOut(index + 1, time, time, 0, 4, 0, l.name, o.computer);
    return true;
  }
  platform::EventRecordFacts f;
  if (!o.reader->Read(index, f)) return false;
  if (!f.raw.empty()) {
    out = std::move(f.raw);
    return true;
  }
  out = LayOut(f.number, f.timeGenerated, f.timeWritten, f.eventId, f.eventType, f.category,
               f.source.empty() ? o.log.name : f.source,
               f.computer.empty() ? o.computer : f.computer);
  return true;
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
  if (m.kind == platform::MachineKind::Host) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto obj = std::make_shared<EventLogObject>();
  obj->computer = m.os.computerName;
  const String name = Trim(String(lpSourceName));
  const bool described = m.kind == platform::MachineKind::Simulated && FindLog(m, name, obj->log);
  platform::RefusedLogFile refused;
  if (!described && !(PlainLogName(LogFileName(name)) && OpenLogFile(m, name, *obj, refused))) {
    // A file at the log's place that cannot be opened as one, or reads as no log (empty, or
    // neither format): the log is there and cannot be read.
    t_refused = refused;
    SetLastError(refused.file.empty() ? ERROR_FILE_NOT_FOUND : refused.error);
    return nullptr;
  }
  t_refused = platform::RefusedLogFile();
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
  *NumberOfRecords = o->Count();
  return TRUE;
}

BOOL GetOldestEventLogRecord(HANDLE hEventLog, DWORD* OldestRecord) {
  auto o = platform::ReferenceHandleAs<EventLogObject>(hEventLog);
  if (!o) return Fail(ERROR_INVALID_HANDLE);
  if (!OldestRecord) return Fail(ERROR_INVALID_PARAMETER);
  *OldestRecord = o->Count() ? o->NumberAt(0) : 0;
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
  const int64_t count = o->Count();
  int64_t place = o->started ? o->next : (fwd ? 0 : count - 1);
  if (seek) {
    DWORD index = 0;
    if (!o->IndexOf(dwRecordOffset, index)) return Fail(ERROR_INVALID_PARAMETER);
    place = index;
  }
  auto* out = static_cast<uint8_t*>(lpBuffer);
  DWORD used = 0;
  while (place >= 0 && place < count) {
    std::vector<uint8_t> r;
    if (!RecordAt(*o, DWORD(place), r)) {
      if (used == 0) return Fail(ERROR_EVENTLOG_FILE_CORRUPT);
      break;
    }
    if (used + r.size() > nNumberOfBytesToRead || !out) {
      if (used == 0) {
        *pnMinNumberOfBytesNeeded = DWORD(r.size());
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      break;
    }
    std::memcpy(out + used, r.data(), r.size());
    used += DWORD(r.size());
    place = fwd ? place + 1 : place - 1;
  }
  if (used == 0) return Fail(ERROR_HANDLE_EOF);
  o->started = true;
  o->next = place;
  *pnBytesRead = used;
  return TRUE;
}

}  // namespace win

namespace platform {

RefusedLogFile RefusedEventLogFile() { return win::t_refused; }

bool EventLogFileFacts(win::HANDLE hEventLog, EventLogFileState& AOut) {
  auto o = ReferenceHandleAs<win::EventLogObject>(hEventLog);
  if (!o || !o->reader) return false;
  AOut.file = o->fileName;
  AOut.damaged = o->reader->Damaged();
  AOut.stopped = o->reader->Stopped();
  AOut.unread = o->reader->Unread();
  return true;
}

}  // namespace platform
