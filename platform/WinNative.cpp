/*
 * Answers native calls by handing them to the platform layer and turning its Win32 error codes
 * into NTSTATUS values. The queries write their records at fixed little-endian offsets, so the
 * layout does not depend on the host's struct packing or pointer size. A driver load goes from the
 * service path to the key's ImagePath, then to the image bytes and the names behind the marker,
 * and ends in a list kept per machine instance. Those lists, the load hook and the remembered boot
 * times are shared under g_mu, which is released before the hook is called.
 */
#include "platform/WinNative.h"

#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/RegistryStore.h"
#include "platform/WinFile.h"
#include "platform/WinReg.h"
#include "platform/WinSysInfo.h"
#include "platform/WinToken.h"

namespace win {

namespace {

using platform::Current;

// The Unix epoch counted in 100 ns steps from 1601-01-01: 11644473600 seconds times 10000000.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

int64_t NowFileTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // One second is 10000000 steps and 100 ns is one step, so 1 s and 500 ns after the Unix epoch
  // adds 10000005.
  return kUnixEpochAsFileTime + int64_t(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100;
}

// "DD.MM.YYYY HH:NN:SS" (UTC) as a file time; 0 when the text does not parse.
int64_t ParseDateTime(const String& text) {
  unsigned d, mo, y, h = 0, mi = 0, s = 0;
  // The date's three numbers are required and the time is optional: "01.02.2020" is midnight on 1
  // February, because h, mi and s keep their zeros.
  if (sscanf(UTF8Encode(text).c_str(), "%u.%u.%u %u:%u:%u", &d, &mo, &y, &h, &mi, &s) < 3) return 0;
  SYSTEMTIME st{WORD(y), WORD(mo), 0, WORD(d), WORD(h), WORD(mi), WORD(s), 0};
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  return int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Guards g_bootTimes, g_drivers and g_hook. It is not recursive, so code that holds it must not
// call LoadedDrivers or SetDriverLoadHook.
std::mutex g_mu;
std::map<uint64_t, int64_t> g_bootTimes;  // simulated machines without a BootTime: first query

// The boot time of the machine as a file time; 0 when it has none (an image is not running).
int64_t BootTime(const platform::Machine& m) {
  if (m.kind == platform::MachineKind::Image) return 0;
  if (m.kind == platform::MachineKind::Host) {
    std::ifstream f("/proc/stat");
    std::string key;
    long long v = 0;
    // Reads the first word of each line and skips the rest until "btime", whose value is in whole
    // seconds since the Unix epoch.
    while (f >> key) {
      if (key == "btime" && (f >> v)) return kUnixEpochAsFileTime + int64_t(v) * 10000000LL;
      f.ignore(1 << 20, '\n');
    }
    return 0;
  }
  auto it = m.iniSections.find(u"MACHINE");
  if (it != m.iniSections.end())
    for (auto& [k, v] : it->second)
      if (platform::SameName(k, u"BootTime")) return ParseDateTime(v);
  std::lock_guard g(g_mu);
  auto b = g_bootTimes.find(m.instanceId);
  // The first query fixes the boot time for this instance, so later queries see the same start
  // while the current time moves on.
  if (b == g_bootTimes.end()) b = g_bootTimes.emplace(m.instanceId, NowFileTime()).first;
  return b->second;
}

void Put64(uint8_t* p, int64_t v) { PutLE64(p, uint64_t(v)); }

}  // namespace

NTSTATUS NtQuerySystemInformation(ULONG cls, PVOID buf, ULONG len, ULONG* ret) {
  if (ret) *ret = 0;
  // The list classes are tried first. A true result means the class was dealt with there and st
  // holds the final status, even when that is an error.
  if (NTSTATUS st = 0; platform::QuerySystemListClass(cls, buf, len, ret, st)) return st;
  if (cls != SystemTimeOfDayInformation) return STATUS_INVALID_INFO_CLASS;
  // Only a longer buffer is refused; a shorter one gets the leading bytes, so a length of 8
  // returns just the boot time.
  if (len > 48) return STATUS_INFO_LENGTH_MISMATCH;
  if (!buf && len) return STATUS_INVALID_PARAMETER;
  platform::Machine& m = Current();
  int64_t boot = BootTime(m);
  if (!boot) return STATUS_NOT_IMPLEMENTED;
  // Bytes 24 to 47 have no source here and are returned as zeros.
  uint8_t rec[48] = {};
  int64_t now = NowFileTime();
  FILETIME utc, local;
  utc.dwLowDateTime = DWORD(uint64_t(now));
  utc.dwHighDateTime = DWORD(uint64_t(now) >> 32);
  // The bias comes from converting the same instant to local time. At UTC+2 the local count is
  // 72000000000 larger, so the bias written is -72000000000.
  FileTimeToLocalFileTime(&utc, &local);
  int64_t l = int64_t((uint64_t(local.dwHighDateTime) << 32) | local.dwLowDateTime);
  Put64(rec, boot);
  Put64(rec + 8, now);
  Put64(rec + 16, now - l);  // bias: UTC minus local time
  std::memcpy(buf, rec, len);
  if (ret) *ret = len;
  return STATUS_SUCCESS;
}

namespace {

// The handle's path as "C:\dir\file"; empty when the handle is not a file.
String HandlePath(HANDLE h) {
  std::vector<char16_t> buf(4096);
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), 0);
  // A result as large as the buffer or larger is a required size, not a path, so it counts as no
  // path.
  if (!n || n >= buf.size()) return {};
  String p(buf.data(), n);
  // The prefix has to go, because the caller looks for the drive colon at index 1.
  if (p.compare(0, 4, u"\\\\?\\") == 0) p.erase(0, 4);
  return p;
}

}  // namespace

NTSTATUS NtQueryInformationFile(HANDLE h, IO_STATUS_BLOCK* io, PVOID buf, ULONG len, ULONG cls) {
  if (!io) return STATUS_INVALID_PARAMETER;
  io->Information = 0;
  auto done = [&](NTSTATUS st, size_t info) {
    io->Status = st;
    io->Information = info;
    return st;
  };
  if (cls != FileNameInformation && cls != FileStreamInformation)
    return done(STATUS_INVALID_INFO_CLASS, 0);
  // The smallest useful buffer is the 4-byte length field for a name, or the 24-byte fixed head of
  // one stream record.
  if (!buf || len < (cls == FileNameInformation ? 4u : 24u))
    return done(STATUS_INFO_LENGTH_MISMATCH, 0);
  uint8_t* out = static_cast<uint8_t*>(buf);
  if (cls == FileNameInformation) {
    String p = HandlePath(h);
    if (p.empty()) return done(STATUS_INVALID_HANDLE, 0);
    // Drops the drive: "C:\dir\f.txt" becomes "\dir\f.txt".
    String rest = p.size() > 2 && p[1] == u':' ? p.substr(2) : p;
    size_t bytes = rest.size() * 2;
    // The length field holds the whole name's size even when only part is copied, so the caller
    // can size a second call. With 10 characters and len 14, the field says 20, 5 characters are
    // copied, Information is 14 and the status is STATUS_BUFFER_OVERFLOW.
    PutLE32(out, uint32_t(bytes));
    size_t room = (len - 4) / 2;
    size_t n = std::min(room, rest.size());
    for (size_t i = 0; i < n; ++i) PutLE16(out + 4 + 2 * i, rest[i]);
    return done(n < rest.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS, 4 + 2 * n);
  }
  std::vector<platform::StreamInfo> streams;
  if (uint32_t e = platform::FileStreams(h, streams))
    return done(e == ERROR_INVALID_HANDLE ? STATUS_INVALID_HANDLE : STATUS_NOT_SUPPORTED, 0);
  // at is where the next record goes; last is where the previous one began, with SIZE_MAX meaning
  // that none has been written.
  size_t at = 0, last = SIZE_MAX;
  for (const platform::StreamInfo& s : streams) {
    size_t size = 24 + s.name.size() * 2;
    // Records start on 8-byte boundaries. A 7-character name needs 24 + 14 = 38 bytes, so the next
    // record starts 40 bytes on. The room check uses the unpadded size, so the final record needs
    // no space for padding.
    size_t aligned = (size + 7) & ~size_t(7);
    if (at + size > len) {
      // Only whole records are written. The last one that fitted gets next offset 0, so a reader
      // stops there, and Information counts only what precedes the record that did not fit.
      if (last != SIZE_MAX) PutLE32(out + last, 0);
      return done(STATUS_BUFFER_OVERFLOW, at);
    }
    std::memset(out + at, 0, size);
    // The previous record is linked to this one only now that this one is known to fit; the zero
    // from memset ends the chain if no other follows.
    if (last != SIZE_MAX) PutLE32(out + last, uint32_t(at - last));
    PutLE32(out + at + 4, uint32_t(s.name.size() * 2));
    PutLE64(out + at + 8, s.size);
    // The allocation size is rounded up to 4096: 1 gives 4096, 4097 gives 8192 and 0 stays 0.
    PutLE64(out + at + 16, (s.size + 4095) & ~uint64_t(4095));
    for (size_t i = 0; i < s.name.size(); ++i) PutLE16(out + at + 24 + 2 * i, s.name[i]);
    last = at;
    at += aligned;
  }
  // at includes the padding after the final record and can pass the buffer's end: one 38-byte
  // record in a 38-byte buffer leaves at = 40, reported as 38. A file without streams succeeds
  // with 0.
  return done(STATUS_SUCCESS, last == SIZE_MAX ? 0 : std::min<size_t>(at, len));
}

NTSTATUS NtSetInformationFile(HANDLE h, IO_STATUS_BLOCK* io, PVOID buf, ULONG len, ULONG cls) {
  if (!io) return STATUS_INVALID_PARAMETER;
  auto done = [&](NTSTATUS st) {
    io->Status = st;
    io->Information = 0;
    return st;
  };
  if (cls != FileRenameInformation) return done(STATUS_INVALID_INFO_CLASS);
  if (!buf || len < 12) return done(STATUS_INFO_LENGTH_MISMATCH);
  const uint8_t* in = static_cast<const uint8_t*>(buf);
  const bool replace = in[0] != 0;
  const uint32_t root = GetLE32(in + 4);
  const uint32_t bytes = GetLE32(in + 8);
  // The check above guarantees len is at least 12, so the subtraction cannot wrap. An odd count
  // would split a UTF-16 unit.
  if (bytes % 2 || bytes > len - 12) return done(STATUS_INVALID_PARAMETER);
  if (root) return done(STATUS_NOT_SUPPORTED);  // names relative to a folder handle
  String name;
  name.reserve(bytes / 2);
  for (uint32_t i = 0; i < bytes; i += 2) name += char16_t(GetLE16(in + 12 + i));
  // Seven characters are the 4-character prefix and the shortest drive path, such as "C:\".
  if (name.compare(0, 4, u"\\??\\") != 0 || name.size() < 7)
    return done(STATUS_OBJECT_NAME_INVALID);
  switch (platform::RenameOpenFile(h, name.substr(4), replace)) {
    case ERROR_SUCCESS:
      return done(STATUS_SUCCESS);
    case ERROR_INVALID_HANDLE:
      return done(STATUS_INVALID_HANDLE);
    case ERROR_ACCESS_DENIED:
      return done(STATUS_ACCESS_DENIED);
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return done(STATUS_OBJECT_NAME_COLLISION);
    case ERROR_SHARING_VIOLATION:
      return done(STATUS_SHARING_VIOLATION);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return done(STATUS_OBJECT_PATH_NOT_FOUND);
    case ERROR_INVALID_NAME:
      return done(STATUS_OBJECT_NAME_INVALID);
    case ERROR_NOT_SAME_DEVICE:
      return done(STATUS_NOT_SAME_DEVICE);
    default:
      return done(STATUS_UNSUCCESSFUL);
  }
}

NTSTATUS ZwOpenKey(HKEY* out, DWORD access, const OBJECT_ATTRIBUTES* attrs) {
  if (!out || !attrs || !attrs->ObjectName) return STATUS_INVALID_PARAMETER;
  *out = nullptr;
  if (!attrs->RootDirectory) return STATUS_OBJECT_PATH_NOT_FOUND;
  const UNICODE_STRING& name = *attrs->ObjectName;
  // Length counts bytes, so it must be even. A null Buffer is accepted when Length is 0, which
  // makes an empty name.
  if (name.Length % 2 || (name.Length && !name.Buffer)) return STATUS_INVALID_PARAMETER;
  platform::Machine& m = Current();
  if (!m.registry) return STATUS_OBJECT_NAME_NOT_FOUND;
  const LONG e = m.registry->OpenKeyCounted(attrs->RootDirectory,
                                            StringView(name.Buffer, name.Length / 2), access, out);
  switch (e) {
    case ERROR_SUCCESS:
      return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
      return STATUS_ACCESS_DENIED;
    case ERROR_INVALID_HANDLE:
      return STATUS_INVALID_HANDLE;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

NTSTATUS ZwQueryKey(HKEY key, ULONG cls, PVOID buf, ULONG len, ULONG* ret) {
  if (ret) *ret = 0;
  if (cls != KeyNameInformation) return STATUS_INVALID_INFO_CLASS;
  // The predefined roots are not handles of the native layer.
  if (uintptr_t(key) >= 0x80000000u && uintptr_t(key) <= 0x80000006u) return STATUS_INVALID_HANDLE;
  platform::Machine& m = Current();
  String name = m.registry ? m.registry->NativeKeyName(key) : String();
  if (name.empty()) return STATUS_INVALID_HANDLE;
  ULONG need = ULONG(4 + name.size() * 2);
  // The full size is reported before the buffer is looked at, so a call with a null buffer can ask
  // for it. "\REGISTRY\MACHINE" has 17 characters and needs 4 + 34 = 38 bytes.
  if (ret) *ret = need;
  if (!buf || len < 4) return STATUS_BUFFER_TOO_SMALL;
  uint8_t* out = static_cast<uint8_t*>(buf);
  PutLE32(out, uint32_t(name.size() * 2));
  // A short buffer gets as many whole characters as fit, while the length field still gives the
  // full name's size.
  size_t n = std::min<size_t>((len - 4) / 2, name.size());
  for (size_t i = 0; i < n; ++i) PutLE16(out + 4 + 2 * i, name[i]);
  return n < name.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS RtlGetVersion(OSVERSIONINFOW* v) {
  if (!v) return STATUS_INVALID_PARAMETER;
  // The size field is the only sign of which record the caller passed, so it must match one of the
  // two before anything is written; the cast to the larger type below depends on it.
  if (v->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
      v->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))
    return STATUS_INVALID_PARAMETER;
  // The result goes back as a status alone, so the thread's last error is put back to what it was
  // before GetVersionExW.
  DWORD keep = GetLastError();
  BOOL ok = v->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)
                ? GetVersionExW(reinterpret_cast<OSVERSIONINFOEXW*>(v))
                : GetVersionExW(v);
  SetLastError(keep);
  return ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

void RtlInitUnicodeString(UNICODE_STRING* d, const WCHAR* s) {
  if (!d) return;
  size_t n = s ? std::char_traits<char16_t>::length(s) : 0;
  // Both lengths are 16-bit byte counts. 32766 characters give a MaximumLength of 65534; one more
  // would give 65536, which wraps to 0.
  if (n > 32766) n = 32766;
  // The text is not copied, so s must outlive d. A null s gives a null Buffer and zero lengths.
  d->Buffer = const_cast<WCHAR*>(s);
  d->Length = USHORT(n * 2);
  d->MaximumLength = USHORT(s ? n * 2 + 2 : 0);
}

namespace {

std::map<uint64_t, std::vector<platform::LoadedDriver>> g_drivers;  // by machine instance
std::function<void(const platform::LoadedDriver&, bool)> g_hook;

// The two parts of a service path: service identifies the driver in the loaded list and names its
// default file, and subKey is what the registry is asked for.
struct DriverRequest {
  String service;  // the service name (last component)
  String subKey;   // below HKEY_LOCAL_MACHINE
};

NTSTATUS ParseServicePath(const UNICODE_STRING* u, DriverRequest& r) {
  if (!u || !u->Buffer || u->Length == 0 || (u->Length & 1)) return STATUS_INVALID_PARAMETER;
  String path(u->Buffer, u->Length / 2);
  const StringView prefix = u"\\Registry\\Machine\\";
  // The prefix is compared without regard to case, and something must follow it.
  if (path.size() <= prefix.size() ||
      !platform::SameName(StringView(path).substr(0, prefix.size()), prefix))
    return STATUS_OBJECT_NAME_INVALID;
  // "\Registry\Machine\System\CurrentControlSet\Services\abc\" gives the subKey
  // "System\CurrentControlSet\Services\abc" and the service "abc". Trailing backslashes are
  // dropped first, or the last component would be empty.
  r.subKey = path.substr(prefix.size());
  while (!r.subKey.empty() && r.subKey.back() == u'\\') r.subKey.pop_back();
  size_t k = r.subKey.find_last_of(u'\\');
  r.service = k == String::npos ? r.subKey : r.subKey.substr(k + 1);
  return r.service.empty() ? STATUS_OBJECT_NAME_INVALID : STATUS_SUCCESS;
}

// The ImagePath of the service key as a drive path; false when the key is missing.
bool ServiceImage(const DriverRequest& r, String& image) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, r.subKey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    &k) != ERROR_SUCCESS)
    return false;
  std::vector<uint8_t> data(2048);
  DWORD type = 0, size = DWORD(data.size());
  LSTATUS st = RegQueryValueExW(k, u"ImagePath", nullptr, &type, data.data(), &size);
  RegCloseKey(k);
  String p;
  // Only the string types REG_SZ (1) and REG_EXPAND_SZ (2) are used, up to the first NUL. An
  // unreadable value or another type leaves p empty, which selects the default path and is not a
  // failure.
  if (st == ERROR_SUCCESS && (type == 1 || type == 2))
    for (size_t i = 0; i + 1 < size; i += 2) {
      char16_t c = char16_t(GetLE16(&data[i]));
      if (!c) break;
      p += c;
    }
  const platform::OsFacts& os = Current().os;
  auto starts = [&](StringView pre) {
    return p.size() >= pre.size() && platform::SameName(StringView(p).substr(0, pre.size()), pre);
  };
  if (p.empty())
    p = os.systemDir + u"\\drivers\\" + r.service + u".sys";
  else if (starts(u"\\??\\"))
    p.erase(0, 4);
  else if (starts(u"\\SystemRoot\\"))
    p = os.windowsDir + p.substr(11);
  else if (starts(u"%SystemRoot%\\"))
    p = os.windowsDir + p.substr(12);
  else if (p.size() < 2 || p[1] != u':')
    p = os.windowsDir + u"\\" + p;
  image = p;
  return true;
}

// Reads the image as the kernel does: without the file-system redirection of a 32-bit process.
bool ReadImage(const String& path, std::vector<uint8_t>& bytes) {
  // Redirection matters only while the path is resolved, so the caller's setting is restored
  // straight after, before any early return.
  bool redirect = platform::Wow64RedirectionEnabled();
  platform::SetWow64Redirection(false);
  platform::ResolvedPath rp;
  uint32_t e = platform::ResolveHostPath(path, rp);
  platform::SetWow64Redirection(redirect);
  if (e || !rp.exists) return false;
  std::ifstream f(rp.host, std::ios::binary);
  if (!f) return false;
  constexpr size_t kMax = 64u << 20;
  bytes.clear();
  char chunk[65536];
  // Stops at the end of the file or at 64 MiB, which is exactly 1024 chunks; a longer image is cut
  // there, not refused.
  while (f && bytes.size() < kMax) {
    f.read(chunk, sizeof chunk);
    bytes.insert(bytes.end(), chunk, chunk + f.gcount());
  }
  return true;
}

// The result points into the list, so it is valid only while g_mu is held and the list is
// unchanged.
platform::LoadedDriver* FindLoaded(std::vector<platform::LoadedDriver>& list, const String& name) {
  for (auto& d : list)
    if (platform::SameName(d.serviceName, name)) return &d;
  return nullptr;
}

}  // namespace

// The order of the checks decides which status a caller sees: path, privilege, service key,
// already loaded, image file, machine kind, and last the image's content.
NTSTATUS ZwLoadDriver(const UNICODE_STRING* name) {
  DriverRequest r;
  if (NTSTATUS st = ParseServicePath(name, r)) return st;
  if (!platform::PrivilegeEnabled(u"SeLoadDriverPrivilege")) return STATUS_PRIVILEGE_NOT_HELD;
  String image;
  if (!ServiceImage(r, image)) return STATUS_OBJECT_NAME_NOT_FOUND;
  platform::Machine& m = Current();
  {
    std::lock_guard g(g_mu);
    if (FindLoaded(g_drivers[m.instanceId], r.service)) return STATUS_IMAGE_ALREADY_LOADED;
  }
  std::vector<uint8_t> bytes;
  if (!ReadImage(image, bytes)) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (m.kind != platform::MachineKind::Simulated) return STATUS_DRIVER_UNABLE_TO_LOAD;
  platform::LoadedDriver d;
  if (!platform::SimulatedDriverImage(bytes, d.name, d.linkName))
    return STATUS_INVALID_IMAGE_FORMAT;
  d.serviceName = r.service;
  d.imagePath = image;
  std::function<void(const platform::LoadedDriver&, bool)> hook;
  {
    std::lock_guard g(g_mu);
    g_drivers[m.instanceId].push_back(d);
    // The hook is copied under the lock and called after it is released, so it can itself call
    // LoadedDrivers, which takes the same mutex.
    hook = g_hook;
  }
  if (hook) hook(d, true);
  return STATUS_SUCCESS;
}

NTSTATUS ZwUnloadDriver(const UNICODE_STRING* name) {
  DriverRequest r;
  if (NTSTATUS st = ParseServicePath(name, r)) return st;
  if (!platform::PrivilegeEnabled(u"SeLoadDriverPrivilege")) return STATUS_PRIVILEGE_NOT_HELD;
  String image;
  // The path is not used for unloading; the call checks that the service key still exists, without
  // which the driver stays loaded.
  if (!ServiceImage(r, image)) return STATUS_OBJECT_NAME_NOT_FOUND;
  platform::Machine& m = Current();
  platform::LoadedDriver d;
  std::function<void(const platform::LoadedDriver&, bool)> hook;
  {
    std::lock_guard g(g_mu);
    auto& list = g_drivers[m.instanceId];
    platform::LoadedDriver* p = FindLoaded(list, r.service);
    if (!p) return STATUS_OBJECT_NAME_NOT_FOUND;
    // Copied before the erase, which invalidates p; the hook still needs the names and the path.
    d = *p;
    list.erase(list.begin() + (p - list.data()));
    hook = g_hook;
  }
  if (hook) hook(d, false);
  return STATUS_SUCCESS;
}

}  // namespace win

namespace platform {

// The marker lands at offset 64, after a block of zeros that starts with "MZ". For the name "ab"
// and the link "cd" the image is 64 + 21 + 3 + 3 = 91 bytes. A NUL inside either text would end it
// early when it is read back.
std::vector<uint8_t> MakeSimulatedDriverImage(std::string_view name, std::string_view linkName) {
  std::string b(64, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  for (std::string_view part : {std::string_view(kSimDriverMarker), name, linkName}) {
    b.append(part);
    b.push_back('\0');
  }
  return std::vector<uint8_t>(b.begin(), b.end());
}

bool SimulatedDriverImage(const std::vector<uint8_t>& image, std::string& name,
                          std::string& linkName) {
  const std::string_view marker(kSimDriverMarker);
  if (image.size() < 2 || image[0] != 'M' || image[1] != 'Z') return false;
  // A view with an explicit length, so the search runs past the many zero bytes.
  const std::string_view all(reinterpret_cast<const char*>(image.data()), image.size());
  size_t at = all.find(marker);
  if (at == std::string_view::npos) return false;
  size_t p = at + marker.size();
  // The zero must follow directly, so a longer word that merely begins with the marker is refused.
  // Only the first occurrence is tried.
  if (p >= all.size() || all[p] != '\0') return false;
  ++p;
  // For the 91-byte image of "ab" and "cd", p is 85, e1 is 87 and e2 is 90. Both closing zeros are
  // required, so a truncated image fails.
  size_t e1 = all.find('\0', p);
  if (e1 == std::string_view::npos) return false;
  size_t e2 = all.find('\0', e1 + 1);
  if (e2 == std::string_view::npos) return false;
  name.assign(all.substr(p, e1 - p));
  linkName.assign(all.substr(e1 + 1, e2 - e1 - 1));
  // The driver must have a name, but the link name may be empty.
  return !name.empty();
}

std::vector<LoadedDriver> LoadedDrivers() {
  uint64_t id = Current().instanceId;
  std::lock_guard g(win::g_mu);
  auto it = win::g_drivers.find(id);
  // Returns a copy, so the caller can go through it without the lock. Using find avoids adding an
  // empty list for a machine that never loaded a driver.
  return it == win::g_drivers.end() ? std::vector<LoadedDriver>() : it->second;
}

// Replaces the earlier hook, as there is only one for all machines; an empty function turns the
// calls off.
void SetDriverLoadHook(std::function<void(const LoadedDriver&, bool loaded)> hook) {
  std::lock_guard g(win::g_mu);
  win::g_hook = std::move(hook);
}

win::FARPROC PrivateNtdllEntry(const std::string& exportName, const uint8_t* code, size_t size) {
  if (Current().kind != MachineKind::Simulated) return nullptr;
  // The number follows B8 in little-endian order, so zeros in bytes 3 and 4 keep it below 65536.
  // Its value is not compared with anything: the export name alone selects the service.
  if (!code || size < 5 || code[0] != 0xB8 || code[3] != 0 || code[4] != 0) return nullptr;
  std::string name = exportName;
  // Both prefixes are cut, so "ZwWriteVirtualMemory" and "NtWriteVirtualMemory" reach the same
  // function. A name without a prefix is matched as it stands.
  if (name.size() > 2 && (name.compare(0, 2, "Zw") == 0 || name.compare(0, 2, "Nt") == 0))
    name.erase(0, 2);
  if (name == "QuerySystemInformation")
    return reinterpret_cast<win::FARPROC>(&win::NtQuerySystemInformation);
  if (name == "WriteVirtualMemory")
    return reinterpret_cast<win::FARPROC>(&win::NtWriteVirtualMemory);
  return nullptr;
}

}  // namespace platform
