/*
 * Answers Windows system calls on a POSIX host. Names, versions, code pages and volumes are read
 * from the machine that Current() returns at the time of each call, while disk space comes from
 * statvfs, the time from clock_gettime and the time zone from localtime_r. Drive queries that take
 * a root path resolve it through RootVolume, and time conversions go through a signed 64-bit count
 * of ticks and, for calendar dates, a count of days. Environment changes go to the machine; the
 * one variable kept here is the locale of each thread. Callers must watch the returned lengths,
 * since the calls differ in whether they count the terminating zero.
 */
#include "platform/WinSys.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/Machine.h"
#include "platform/MachineEnv.h"
#include "platform/PathMap.h"

namespace win {

namespace {

using platform::CopyOut;
using platform::Fail;

using platform::Current;

// The 134774 days from 1 January 1601 to 1 January 1970 are 11644473600 seconds, here in units of
// 100 ns. Adding it turns Unix ticks into FILETIME ticks, subtracting it goes back.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

// A name and its terminating zero into a caller's buffer of *size units. Too small: *size is the
// units needed and the call fails with ATooSmall. Copied: *size is the name's length, with the
// zero when ACountZero (GetUserName counts it, GetComputerName does not).
BOOL NameOut(const String& n, LPWSTR buf, DWORD* size, DWORD ATooSmall, bool ACountZero) {
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  // The comparison includes the terminating zero: a name of 4 units fails with *size 4 and sets it
  // to 5. With *size 5 it is copied, and *size ends as 4 or 5 depending on ACountZero. A null
  // buffer is thus a way to ask for the size.
  if (!buf || *size < n.size() + 1) {
    *size = DWORD(n.size() + 1);
    return Fail(ATooSmall);
  }
  std::copy(n.begin(), n.end(), buf);
  buf[n.size()] = 0;
  *size = DWORD(n.size() + (ACountZero ? 1 : 0));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The result is signed so that times before 1970 can be handled by plain subtraction. A FILETIME
// with its top bit set comes out negative, which FileTimeToSystemTime refuses.
int64_t ToTicks(const FILETIME& ft) {
  return int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME FromTicks(int64_t v) {
  FILETIME ft;
  ft.dwLowDateTime = DWORD(uint64_t(v));
  ft.dwHighDateTime = DWORD(uint64_t(v) >> 32);
  return ft;
}

// Days since 1 January 1970 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is taken to begin in March, so January and February belong to the year before and a
  // leap day falls at the very end of the year, where it shifts no other month.
  y -= m <= 2;
  // An era is 400 years, or 146097 days, after which the calendar repeats. The y - 399 makes the
  // division round down for negative years, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // The day of the year counted from 1 March; (153 * month + 2) / 5 yields the days before each
  // month, with March as 0. For 1 January the month is 10 and the result 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 1 March of year 0 to 1 January 1970. For that date era is 4,
  // yoe 369 and doe 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same eras and March-based years; the two must keep the
// same offset and month formula or dates no longer survive a round trip.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Takes out the leap days passed so far (one each 1460 days, less the century exceptions) so
  // that dividing by 365 gives the year of the era, 0 to 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Day 306 of the March-based year gives (5 * 306 + 2) / 153 = 10, which is January, and the
  // lines below make it day 1 of month 1 and move the year on by one.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Seconds east of UTC at the given moment, not at present, so daylight saving time follows the
// date being converted. If localtime_r fails, the time is treated as UTC.
int64_t LocalOffsetSeconds(int64_t utcSeconds) {
  time_t t = time_t(utcSeconds);
  struct tm lt;
  if (!localtime_r(&t, &lt)) return 0;
  return lt.tm_gmtoff;
}

int64_t NowTicks() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return kUnixEpochAsFileTime + int64_t(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100;
}

// The volume a root path names ("C:", "C:\", or null for the current drive).
const platform::Volume* RootVolume(LPCWSTR root) {
  platform::Machine& m = Current();
  // The first three characters of the current folder are its root, so "C:\Users" becomes "C:\".
  String r = root ? String(root) : m.currentDir.substr(0, 3);
  // Just the drive itself passes, in two or three characters with either slash. A longer path such
  // as "C:\Temp" gives null, as does an empty text.
  if (r.size() < 2 || r[1] != u':' || r.size() > 3 ||
      (r.size() == 3 && r[2] != u'\\' && r[2] != u'/'))
    return nullptr;
  return m.FindVolume(r[0]);
}

// Gathers the digits of the whole text into one number: "Service Pack 3" gives 3, and a text
// without digits gives 0.
unsigned ServicePackNumber(const String& sp) {
  unsigned n = 0;
  for (char16_t c : sp)
    if (c >= u'0' && c <= u'9') n = n * 10 + unsigned(c - u'0');
  return n;
}

}  // namespace

UINT GetWindowsDirectoryW(LPWSTR buf, UINT size) {
  return CopyOut(Current().os.windowsDir, buf, size);
}

UINT GetSystemDirectoryW(LPWSTR buf, UINT size) {
  return CopyOut(Current().os.systemDir, buf, size);
}

UINT GetSystemWow64DirectoryW(LPWSTR buf, UINT size) {
  platform::Machine& m = Current();
  if (!m.os.is64) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  }
  return CopyOut(m.os.windowsDir + u"\\SysWOW64", buf, size);
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buf, DWORD size) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  String v;
  if (!Current().GetEnv(name, v)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return CopyOut(v, buf, size);
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  // A name holding '=' is refused because that sign separates name from value in an environment
  // block.
  if (!name || !*name || String(name).find(u'=') != String::npos)
    return Fail(ERROR_INVALID_PARAMETER);
  platform::Machine& m = Current();
  if (value)
    m.SetEnv(name, value);
  else
    m.RemoveEnv(name);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD size) {
  if (!src) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const String out = platform::ExpandEnvironment(Current(), StringView(src));
  DWORD need = DWORD(out.size() + 1);
  // A buffer that is too small is left untouched and the call still reports success. The caller
  // has to compare the returned size, which counts the terminating zero, with its own.
  if (dst && size >= need) {
    std::copy(out.begin(), out.end(), dst);
    dst[out.size()] = 0;
  }
  SetLastError(ERROR_SUCCESS);
  return need;
}

BOOL GetComputerNameW(LPWSTR buf, DWORD* size) {
  return NameOut(Current().os.computerName, buf, size, ERROR_BUFFER_OVERFLOW, false);
}

BOOL GetUserNameW(LPWSTR buf, DWORD* size) {
  return NameOut(Current().os.userName, buf, size, ERROR_INSUFFICIENT_BUFFER, true);
}

BOOL GetVersionExW(OSVERSIONINFOW* v) {
  if (!v) return Fail(ERROR_INVALID_PARAMETER);
  // The size field tells which structure the caller really passed. Each overload forwards only the
  // other one's size and handles its own, so the two cannot call each other without end; any other
  // size fails before a field is written.
  if (v->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW))
    return GetVersionExW(reinterpret_cast<OSVERSIONINFOEXW*>(v));
  if (v->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const platform::OsFacts& os = Current().os;
  v->dwMajorVersion = os.major;
  v->dwMinorVersion = os.minor;
  v->dwBuildNumber = os.build;
  v->dwPlatformId = VER_PLATFORM_WIN32_NT;
  // At most 127 characters are taken, and the array of 128 is cleared first, so the text always
  // ends with a zero.
  String sp = os.servicePack.substr(0, 127);
  std::fill(std::begin(v->szCSDVersion), std::end(v->szCSDVersion), 0);
  std::copy(sp.begin(), sp.end(), v->szCSDVersion);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetVersionExW(OSVERSIONINFOEXW* v) {
  if (!v) return Fail(ERROR_INVALID_PARAMETER);
  if (v->dwOSVersionInfoSize == sizeof(OSVERSIONINFOW))
    return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(v));
  if (v->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const platform::OsFacts& os = Current().os;
  v->dwMajorVersion = os.major;
  v->dwMinorVersion = os.minor;
  v->dwBuildNumber = os.build;
  v->dwPlatformId = VER_PLATFORM_WIN32_NT;
  String sp = os.servicePack.substr(0, 127);
  std::fill(std::begin(v->szCSDVersion), std::end(v->szCSDVersion), 0);
  std::copy(sp.begin(), sp.end(), v->szCSDVersion);
  v->wServicePackMajor = WORD(ServicePackNumber(os.servicePack));
  v->wServicePackMinor = 0;
  v->wSuiteMask = 0x100;  // single user
  v->wProductType = VER_NT_WORKSTATION;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD GetVersion() {
  const platform::OsFacts& os = Current().os;
  // The major version is in the lowest byte, the minor in the next and the build in the upper
  // word: 6.1 build 7601 gives 0x1DB10106. The build is cut to 15 bits because a set top bit would
  // mean a Windows that is not NT.
  return (os.major & 0xFF) | ((os.minor & 0xFF) << 8) | ((os.build & 0x7FFF) << 16);
}

BOOL IsWow64Process(HANDLE, BOOL* wow64) {
  if (!wow64) return Fail(ERROR_INVALID_PARAMETER);
  *wow64 = Current().os.is64 ? TRUE : FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

int GetSystemMetrics(int nIndex) {
  if (nIndex != SM_CLEANBOOT) return 0;
  platform::Machine& m = Current();
  if (m.kind != platform::MachineKind::Simulated) return 0;
  auto it = m.iniSections.find(u"MACHINE");
  if (it != m.iniSections.end())
    for (auto& [k, v] : it->second)
      if (platform::SameName(k, u"BootMode")) {
        // Base 0 accepts decimal, hexadecimal and octal forms. Text that is no number gives 0, and
        // values outside 0 to 2 count as a normal start; the first matching key decides.
        const long mode = strtol(UTF8Encode(v).c_str(), nullptr, 0);
        return mode >= 0 && mode <= 2 ? int(mode) : 0;
      }
  return 0;
}

UINT GetACP() { return UINT(Current().os.ansiCodePage); }
UINT GetOEMCP() { return UINT(Current().os.oemCodePage); }
WORD GetSystemDefaultLangID() { return Current().os.langId; }
WORD GetUserDefaultLangID() { return Current().os.langId; }

namespace {
// 0 until the thread sets its own locale.
thread_local LCID tThreadLocale = 0;
}  // namespace

LCID GetThreadLocale() { return tThreadLocale ? tThreadLocale : LCID(GetUserDefaultLangID()); }

BOOL SetThreadLocale(LCID Locale) {
  // The low ten bits are the primary language: 0x0409 passes with 9, 0x0400 is refused. This also
  // keeps 0 out of tThreadLocale, where it means that no locale was set.
  if ((Locale & 0x3FF) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  tThreadLocale = Locale;
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR buf, DWORD size) {
  if (hModule) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  char exe[4096];
  // readlink writes no terminating zero, so the path is built from the returned length. A failed
  // read leaves it empty and ends in ERROR_FILE_NOT_FOUND.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  String path = n > 0 ? platform::HostPathToDrivePath(std::string(exe, size_t(n))) : String();
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (!buf || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Strictly greater, to leave room for the zero. A path of 10 characters needs a size of 11; with
  // 10 the first 9 are stored with a zero and the result is 10, the full buffer size, which shows
  // the cut.
  if (size > path.size()) {
    std::copy(path.begin(), path.end(), buf);
    buf[path.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return DWORD(path.size());
  }
  std::copy(path.begin(), path.begin() + (size - 1), buf);
  buf[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

DWORD QueryDosDeviceW(LPCWSTR name, LPWSTR buf, DWORD size) {
  platform::Machine& m = Current();
  // The drives of this computer's folders (the user's view, the temporary and program drives)
  // are no devices of the machine.
  std::vector<char16_t> letters;
  for (const platform::Volume& v : m.volumes)
    if (v.gate.empty() && !v.userView) letters.push_back(v.letter);
  // The sorted position becomes the volume number, so the numbers do not depend on the order in
  // which the machine holds its volumes.
  std::sort(letters.begin(), letters.end());
  String out;
  if (!name) {
    for (char16_t c : letters) {
      out += c;
      out += u':';
      out += char16_t(0);
    }
  } else {
    String n(name);
    // The name must be a letter and a colon; "C:\" is not a device name and fails.
    const platform::Volume* v = n.size() == 2 && n[1] == u':' ? m.FindVolume(n[0]) : nullptr;
    if (!v || !v->gate.empty() || v->userView) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    char16_t c = m.FindVolume(n[0])->letter;
    // The volume passed the same filter that filled letters, so find always succeeds. With volumes
    // C and E, "E:" gives index 2.
    size_t index = size_t(std::find(letters.begin(), letters.end(), c) - letters.begin()) + 1;
    out = u"\\Device\\HarddiskVolume" + UTF8ToString(std::to_string(index));
    out += char16_t(0);
  }
  // The closing zero of the list, after the one that ends each name: C and D give 7 characters
  // with both zeros counted.
  out += char16_t(0);
  if (!buf || size < out.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(out.begin(), out.end(), buf);
  SetLastError(ERROR_SUCCESS);
  return DWORD(out.size());
}

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  // The machine's view of the files of this computer the user named is no drive of the machine,
  // nor are the temporary and program drives, whose roots hold nothing but their gates.
  for (const platform::Volume& v : Current().volumes)
    if (v.gate.empty() && !v.userView) mask |= 1u << (v.letter - u'A');
  SetLastError(ERROR_SUCCESS);
  return mask;
}

// Success and failure count differently. With drives C and D the list is 8 characters, "C:\" and
// "D:\" each with its zero: a buffer of 9 or more returns 8, a smaller or null one returns the 9
// needed.
DWORD GetLogicalDriveStringsW(DWORD n, LPWSTR buf) {
  DWORD mask = GetLogicalDrives();
  String s;
  for (int i = 0; i < 26; ++i)
    if (mask & (1u << i)) {
      s += char16_t(u'A' + i);
      s += u":\\";
      s += char16_t(0);
    }
  if (!buf || n < s.size() + 1) return DWORD(s.size() + 1);
  std::copy(s.begin(), s.end(), buf);
  buf[s.size()] = 0;
  return DWORD(s.size());
}

UINT GetDriveTypeW(LPCWSTR root) {
  const platform::Volume* v = RootVolume(root);
  return v ? v->driveType : DRIVE_NO_ROOT_DIR;
}

BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR name, DWORD nameSize, DWORD* serial,
                           DWORD* maxComponent, DWORD* fsFlags, LPWSTR fsName, DWORD fsNameSize) {
  const platform::Volume* v = RootVolume(root);
  // A root of more than three characters is reported as a path that is not a root, any other
  // failure as a path not found.
  if (!v) return Fail(root && String(root).size() > 3 ? ERROR_DIR_NOT_ROOT : ERROR_PATH_NOT_FOUND);
  // Drives with exchangeable media are probed through their host folder first, so an unreachable
  // one answers ERROR_NOT_READY and not its stored label.
  if (v->driveType == DRIVE_CDROM || v->driveType == DRIVE_REMOVABLE) {
    struct statvfs sv;
    if (statvfs(v->hostRoot.c_str(), &sv) != 0) return Fail(ERROR_NOT_READY);
  }
  if (name) {
    if (nameSize < v->label.size() + 1) return Fail(ERROR_BAD_LENGTH);
    std::copy(v->label.begin(), v->label.end(), name);
    name[v->label.size()] = 0;
  }
  if (fsName) {
    if (fsNameSize < v->fileSystem.size() + 1) return Fail(ERROR_BAD_LENGTH);
    std::copy(v->fileSystem.begin(), v->fileSystem.end(), fsName);
    fsName[v->fileSystem.size()] = 0;
  }
  if (serial) *serial = v->serial;
  if (maxComponent) *maxComponent = 255;
  if (fsFlags) {
    bool ntfs = platform::SameName(v->fileSystem, u"NTFS");
    *fsFlags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
               (ntfs ? FILE_CASE_SENSITIVE_SEARCH | FILE_PERSISTENT_ACLS | FILE_NAMED_STREAMS : 0);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetDiskFreeSpaceW(LPCWSTR root, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* freeClusters, DWORD* totalClusters) {
  const platform::Volume* v = RootVolume(root);
  if (!v) return Fail(ERROR_PATH_NOT_FOUND);
  struct statvfs sv;
  if (statvfs(v->hostRoot.c_str(), &sv) != 0) return Fail(ERROR_NOT_READY);
  // The host's block size serves as the cluster, but at least 512 so that a cluster holds one
  // sector or more. Blocks of 4096 bytes give 8 sectors per cluster.
  uint64_t cluster = std::max<uint64_t>(512, sv.f_frsize ? sv.f_frsize : sv.f_bsize);
  // Cluster counts beyond 32 bits stay at 0xFFFFFFFF and do not wrap round to a small number.
  auto clamp = [](uint64_t x) { return DWORD(std::min<uint64_t>(x, 0xFFFFFFFFu)); };
  if (bytesPerSector) *bytesPerSector = 512;
  if (sectorsPerCluster) *sectorsPerCluster = DWORD(cluster / 512);
  uint64_t frs = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  if (freeClusters) *freeClusters = clamp(uint64_t(sv.f_bavail) * frs / cluster);
  if (totalClusters) *totalClusters = clamp(uint64_t(sv.f_blocks) * frs / cluster);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR dir, ULARGE_INTEGER* availToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
  // Unlike GetDiskFreeSpaceW this takes any existing folder, not just a root, and measures the
  // host file system that holds it.
  platform::ResolvedPath rp;
  String d = dir ? String(dir) : Current().currentDir;
  if (DWORD e = platform::ResolveHostPath(d, rp)) return Fail(e);
  if (!rp.exists) return Fail(ERROR_PATH_NOT_FOUND);
  struct statvfs sv;
  if (statvfs(rp.host.c_str(), &sv) != 0) return Fail(ERROR_NOT_READY);
  uint64_t frs = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  // f_bavail leaves out the blocks the host reserves for privileged users, while f_bfree below
  // counts them, so the caller's share can be smaller than the total free space.
  if (availToCaller) availToCaller->QuadPart = uint64_t(sv.f_bavail) * frs;
  if (total) total->QuadPart = uint64_t(sv.f_blocks) * frs;
  if (totalFree) totalFree->QuadPart = uint64_t(sv.f_bfree) * frs;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* ft) {
  if (ft) *ft = FromTicks(NowTicks());
}

void GetSystemTime(SYSTEMTIME* st) {
  FILETIME ft = FromTicks(NowTicks());
  FileTimeToSystemTime(&ft, st);
}

void GetLocalTime(SYSTEMTIME* st) {
  FILETIME ft = FromTicks(NowTicks()), lt;
  FileTimeToLocalFileTime(&ft, &lt);
  FileTimeToSystemTime(&lt, st);
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  if (!ft || !st) return Fail(ERROR_INVALID_PARAMETER);
  int64_t t = ToTicks(*ft);
  if (t < 0) return Fail(ERROR_INVALID_PARAMETER);
  int64_t unixTicks = t - kUnixEpochAsFileTime;
  // Rounds down to whole days for times before 1970 too, so that rest is never negative. One tick
  // before 1970 gives day -1 and a rest of 863999999999, which is 23:59:59.999 on 31 December
  // 1969.
  int64_t days = unixTicks >= 0
                     ? unixTicks / (86400 * kTicksPerSecond)
                     : -((-unixTicks + 86400 * kTicksPerSecond - 1) / (86400 * kTicksPerSecond));
  int64_t rest = unixTicks - days * 86400 * kTicksPerSecond;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  st->wYear = WORD(y);
  st->wMonth = WORD(m);
  st->wDay = WORD(d);
  // days % 7 lies between -6 and 6, so adding 11 keeps the sum positive. Day 0 gives 4, Thursday
  // with Sunday as 0, and day -1 gives 3.
  st->wDayOfWeek = WORD(((days % 7) + 11) % 7);  // 1 January 1970 was a Thursday
  int64_t secs = rest / kTicksPerSecond;
  st->wHour = WORD(secs / 3600);
  st->wMinute = WORD((secs / 60) % 60);
  st->wSecond = WORD(secs % 60);
  st->wMilliseconds = WORD((rest % kTicksPerSecond) / 10000);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  if (!st || !ft) return Fail(ERROR_INVALID_PARAMETER);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it is used as an index into kDays, so the order of these conditions
  // matters. 29 February passes for 2000 but not for 1900. wDayOfWeek is not looked at.
  if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > kDays[st->wMonth - 1] + (st->wMonth == 2 && IsLeap(st->wYear) ? 1 : 0) ||
      st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999)
    return Fail(ERROR_INVALID_PARAMETER);
  int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
  int64_t secs = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
  *ft =
      FromTicks(kUnixEpochAsFileTime + secs * kTicksPerSecond + int64_t(st->wMilliseconds) * 10000);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* ft, FILETIME* lt) {
  if (!ft || !lt) return Fail(ERROR_INVALID_PARAMETER);
  int64_t t = ToTicks(*ft);
  int64_t off = LocalOffsetSeconds((t - kUnixEpochAsFileTime) / kTicksPerSecond);
  *lt = FromTicks(t + off * kTicksPerSecond);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lt, FILETIME* ft) {
  if (!ft || !lt) return Fail(ERROR_INVALID_PARAMETER);
  int64_t t = ToTicks(*lt);
  int64_t localSecs = (t - kUnixEpochAsFileTime) / kTicksPerSecond;
  // The offset depends on UTC, which is not known yet, so the local time first stands in for it
  // and the offset is looked up again at the estimate. Where clocks go from +1 to +2 hours at
  // 01:00 UTC, local 01:30 that day first finds +2, giving 23:30, where the offset is +1; the
  // result is 00:30 UTC.
  int64_t off = LocalOffsetSeconds(localSecs);
  off = LocalOffsetSeconds(localSecs - off);
  *ft = FromTicks(t - off * kTicksPerSecond);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Keeps the low 32 bits, so the count starts again from 0 after about 49.7 days. Intervals should
// be taken by unsigned subtraction.
DWORD GetTickCount() { return DWORD(GetTickCount64()); }

ULONGLONG GetTickCount64() {
  timespec ts;
  // The monotonic clock does not jump when the system time is set, so differences between two
  // calls remain usable.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ULONGLONG(ts.tv_sec) * 1000 + ULONGLONG(ts.tv_nsec) / 1000000;
}

}  // namespace win
