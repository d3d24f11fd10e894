/*
 * Answers WQL queries about processes, services, drivers, the system, startup commands and drives
 * from a fixed table of classes. CreateWbemLocator gives a locator, ConnectServer a services
 * object, and ExecQuery does the work: Lex cuts the text into tokens, Parser finds the class and
 * builds a condition tree, the class's function gathers its rows, and Eval keeps those that match.
 * The outcome is one Result, shared by the set, its enumerators and their objects, so each of them
 * can outlive the others. Rows are a snapshot taken during ExecQuery. Property names are folded on
 * the way into a row and again for each lookup, and the two must stay alike.
 */
#include "platform/WinWmi.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "platform/HostInfo.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinNative.h"
#include "platform/WinProcess.h"
#include "platform/WinReg.h"
#include "platform/WinSvc.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"

namespace win {

namespace {

// ---- rows ----------------------------------------------------------------------------------

// One object: its values by folded property name (a property without a value is missing).
using Row = std::map<String, Variant>;

// A query can use just the names in props: a value that a row carries under another name cannot be
// selected, filtered on or read. The properties in keys are shown even when the query does not
// select them.
struct ClassDef {
  const char16_t* name;
  std::vector<String> props;  // in the class's order
  std::vector<String> keys;
  std::function<std::vector<Row>()> rows;
};

// A second Put of the same name replaces the first. An empty text stored here is a value, not
// Null.
void Put(Row& r, const char16_t* name, const Variant& v) { r[platform::FoldName(name)] = v; }
// An empty text leaves the property out, so it reads as Null and matches IS NULL.
void PutText(Row& r, const char16_t* name, const String& s) {
  if (!s.empty()) Put(r, name, s);
}
// Kept as decimal text. Against a number in a query it compares by value, against a quoted text as
// text: '900' is then greater than '1000'.
void PutU64(Row& r, const char16_t* name, uint64_t v) { Put(r, name, UIntToStr(v)); }
// A property the object's class has and this computer does not (a Windows fact of the Linux
// host): marked, so that reading it says so instead of answering an invented value.
const char16_t kNotHereMark = u'\x01';
// The mark is a separate key that no property name equals. A condition does not look at it and
// sees the property as Null; GetProperty does, and answers WBEM_E_NOT_AVAILABLE_HERE.
void PutNotHere(Row& r, const char16_t* name) {
  r[String(1, kNotHereMark) + platform::FoldName(name)] = Variant::MakeNull();
}
// Expects a name that is already folded.
bool NotHere(const Row& r, const String& folded) {
  return r.count(String(1, kNotHereMark) + folded) > 0;
}
bool OnHost() { return platform::Current().kind == platform::MachineKind::Host; }

String ComputerName() { return platform::Current().os.computerName; }

String EnvVar(const char16_t* name) {
  char16_t buf[1024];
  // A result of 1024 or more is the size needed, not a length; such a value is treated as missing.
  DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  return n > 0 && n < 1024 ? String(buf, n) : String();
}

// Empty for a missing key or value, for a value that is no text, and for one too long for the
// buffer. Environment strings stay unexpanded.
String RegText(HKEY root, const String& key, const char16_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &k) != 0) return String();
  char16_t buf[2048] = {};
  // One character less than the buffer holds, so that a text stored without its terminator still
  // ends at a zero.
  DWORD size = sizeof buf - sizeof(char16_t), type = 0;
  String out;
  if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == 0 &&
      (type == REG_SZ || type == REG_EXPAND_SZ))
    out = String(buf);
  RegCloseKey(k);
  return out;
}

// The value in out counts only when the answer is true: the type is checked after the query has
// run.
bool RegDword(HKEY root, const String& key, const char16_t* name, DWORD& out) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &k) != 0) return false;
  DWORD size = 4, type = 0;
  const bool ok =
      RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&out), &size) == 0 &&
      type == REG_DWORD;
  RegCloseKey(k);
  return ok;
}

// "yyyymmddHHMMSS.000000+000" of a file time (UTC).
String CimDateTime(uint64_t ft) {
  // The two halves of the 64-bit count. 116444736000000000 comes out as
  // "19700101000000.000000+000"; the fraction is fixed at zero.
  FILETIME f{DWORD(ft), DWORD(ft >> 32)};
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&f, &st)) return String();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u.000000+000", st.wYear, st.wMonth,
                st.wDay, st.wHour, st.wMinute, st.wSecond);
  String out;
  for (const char* c = buf; *c; ++c) out.push_back(char16_t(*c));
  return out;
}

// 1 January 1970 in file time, which counts units of 100 nanoseconds from 1601.
constexpr uint64_t kUnixEpoch = 116444736000000000ull;

const char16_t kCurrentVersion[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// "Windows 7" becomes "Microsoft Windows 7"; a name that already starts with "Microsoft" stays as
// it is.
String OsCaption() {
  String p = platform::Current().os.productName;
  if (p.empty()) p = u"Windows";
  return StartsText(u"Microsoft", p) ? p : u"Microsoft " + p;
}

// ---- Win32_Process ----

ULONG BasePriority(uint32_t cls) {
  // Turns a process's priority class into the base priority level; a class not listed, 0 included,
  // gives 8.
  switch (cls) {
    case 0x40:
      return 4;
    case 0x4000:
      return 6;
    case 0x8000:
      return 10;
    case 0x80:
      return 13;
    case 0x100:
      return 24;
    default:
      return 8;
  }
}

std::vector<Row> ProcessRows() {
  std::vector<Row> out;
  const platform::Machine& m = platform::Current();
  const String version =
      IntToStr(m.os.major) + u"." + IntToStr(m.os.minor) + u"." + IntToStr(m.os.build);
  for (const platform::ProcessEntry& p : platform::Processes(false)) {
    Row r;
    Put(r, u"Caption", p.exeName);
    Put(r, u"Name", p.exeName);
    Put(r, u"Description", p.exeName);
    // The command line and the image path are left out when they are empty, and then read as Null.
    PutText(r, u"CommandLine", p.commandLine);
    PutText(r, u"ExecutablePath", p.image);
    Put(r, u"CreationClassName", String(u"Win32_Process"));
    Put(r, u"CSCreationClassName", String(u"Win32_ComputerSystem"));
    Put(r, u"CSName", ComputerName());
    Put(r, u"OSCreationClassName", String(u"Win32_OperatingSystem"));
    // The class's key is the process id as text; ProcessId holds the same id as a number.
    Put(r, u"Handle", IntToStr(p.pid));
    Put(r, u"ProcessId", Integer(p.pid));
    Put(r, u"ParentProcessId", Integer(p.parentPid));
    Put(r, u"ThreadCount", Integer(p.threads));
    Put(r, u"Priority", Integer(BasePriority(p.priorityClass)));
    PutU64(r, u"WorkingSetSize", p.workingSet);
    if (OnHost())
      PutNotHere(r, u"WindowsVersion");
    else
      Put(r, u"WindowsVersion", version);
    out.push_back(std::move(r));
  }
  return out;
}

// ---- Win32_Service and Win32_SystemDriver ----

String ServiceTypeText(DWORD t) {
  // The type is a set of bits, so other flags may come with it: 0x110, an own process with the
  // interactive flag, still gives "Own Process".
  if (t & SERVICE_KERNEL_DRIVER) return u"Kernel Driver";
  if (t & SERVICE_FILE_SYSTEM_DRIVER) return u"File System Driver";
  if (t & SERVICE_WIN32_OWN_PROCESS) return u"Own Process";
  if (t & SERVICE_WIN32_SHARE_PROCESS) return u"Share Process";
  return u"Unknown";
}

String StartModeText(DWORD s) {
  // Indexed by the start type itself: 2 is "Auto".
  static const char16_t* const kModes[] = {u"Boot", u"System", u"Auto", u"Manual", u"Disabled"};
  return s < 5 ? String(kModes[s]) : String(u"Unknown");
}

String StateText(DWORD s) {
  static const char16_t* const kStates[] = {u"Stopped", u"Start Pending",    u"Stop Pending",
                                            u"Running", u"Continue Pending", u"Pause Pending",
                                            u"Paused"};
  // Service states count from 1, hence the shift: 4 gives "Running".
  return s >= 1 && s <= 7 ? String(kStates[s - 1]) : String(u"Unknown");
}

String ErrorControlText(DWORD e) {
  static const char16_t* const kControls[] = {u"Ignore", u"Normal", u"Severe", u"Critical"};
  return e < 4 ? String(kControls[e]) : String(u"Unknown");
}

// The image path as WMI shows it: "\SystemRoot\", "\??\" and paths relative to the Windows
// folder written out, environment strings expanded.
String ShownPath(const String& raw) {
  if (raw.empty()) return raw;
  const platform::Machine& m = platform::Current();
  String p = raw;
  // Has to come first, so that what follows the prefix can still match the tests below.
  if (StartsText(u"\\??\\", p)) p = p.substr(4);
  // Cuts 11 of the prefix's 12 characters and keeps its last backslash:
  // "\SystemRoot\system32\a.sys" becomes "C:\Windows" plus "\system32\a.sys".
  if (StartsText(u"\\SystemRoot\\", p)) p = m.os.windowsDir + p.substr(11);
  if (StartsText(u"System32\\", p) || StartsText(u"SysWOW64\\", p)) p = m.os.windowsDir + u"\\" + p;
  char16_t buf[2048];
  DWORD n = ExpandEnvironmentStringsW(p.c_str(), buf, 2048);
  // The count includes the terminator. When the call fails or the result would not fit, the path
  // is shown unexpanded.
  return n > 0 && n <= 2048 ? String(buf) : p;
}

// Closes its handle at the end of the scope, so a service's handle is released before the next
// record. A copy would close the same handle twice.
struct SvcHandle {
  SC_HANDLE h = nullptr;
  ~SvcHandle() {
    if (h) CloseServiceHandle(h);
  }
};

// Lists the services or the drivers in batches, then asks each one for its configuration. Without
// access to the service manager the list is empty, and the query succeeds with no rows.
std::vector<Row> ServiceRows(bool drivers) {
  std::vector<Row> out;
  SvcHandle scm;
  scm.h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
  if (!scm.h) return out;
  std::vector<uint8_t> buf(64 * 1024);
  DWORD resume = 0;
  // A bound on the number of calls, so that a manager that keeps reporting more data cannot hold
  // the loop forever.
  for (int round = 0; round < 10000; ++round) {
    DWORD needed = 0, count = 0;
    BOOL ok =
        EnumServicesStatusW(scm.h, drivers ? SERVICE_DRIVER : SERVICE_WIN32, SERVICE_STATE_ALL,
                            reinterpret_cast<ENUM_SERVICE_STATUSW*>(buf.data()), DWORD(buf.size()),
                            &needed, &count, &resume);
    // ERROR_MORE_DATA with records is a part of the list: its rows are taken, and resume lets the
    // next call go on behind them.
    const bool more = !ok && GetLastError() == ERROR_MORE_DATA;
    if (!ok && !more) break;
    // Not even one record fitted, so the buffer grows by the size still needed and the call is
    // repeated.
    if (more && count == 0) {
      buf.resize(buf.size() + needed);
      continue;
    }
    // The name pointers of the records lead into buf, which the next call overwrites; the rows
    // therefore take their own copies.
    const auto* recs = reinterpret_cast<const ENUM_SERVICE_STATUSW*>(buf.data());
    for (DWORD i = 0; i < count; ++i) {
      const ENUM_SERVICE_STATUSW& e = recs[i];
      Row r;
      const String name = e.lpServiceName ? String(e.lpServiceName) : String();
      const String display = e.lpDisplayName ? String(e.lpDisplayName) : name;
      Put(r, u"Name", name);
      Put(r, u"DisplayName", display);
      Put(r, u"Caption", display);
      const DWORD state = e.ServiceStatus.dwCurrentState;
      Put(r, u"State", StateText(state));
      Put(r, u"Started", state == SERVICE_RUNNING);
      // A service that is not running accepts no stop, whatever its control bits say.
      Put(r, u"AcceptStop",
          state == SERVICE_RUNNING && (e.ServiceStatus.dwControlsAccepted & SERVICE_ACCEPT_STOP));
      Put(r, u"AcceptPause", false);
      Put(r, u"ExitCode", Integer(e.ServiceStatus.dwWin32ExitCode));
      Put(r, u"ServiceType", ServiceTypeText(e.ServiceStatus.dwServiceType));
      Put(r, u"DesktopInteract",
          (e.ServiceStatus.dwServiceType & SERVICE_INTERACTIVE_PROCESS) != 0);
      Put(r, u"Status", String(u"OK"));
      Put(r, u"CreationClassName", String(drivers ? u"Win32_SystemDriver" : u"Win32_Service"));
      Put(r, u"SystemCreationClassName", String(u"Win32_ComputerSystem"));
      Put(r, u"SystemName", ComputerName());
      // Drivers get no value here, so the property reads as Null for them.
      if (!drivers) Put(r, u"ProcessId", Integer(0));
      SvcHandle svc;
      svc.h = OpenServiceW(scm.h, name.c_str(), SERVICE_QUERY_CONFIG);
      // If the service cannot be opened or its configuration cannot be read, the row stays,
      // without PathName, StartMode, ErrorControl and StartName.
      if (svc.h) {
        DWORD need = 0;
        // The first call has no buffer and serves to learn the size.
        QueryServiceConfigW(svc.h, nullptr, 0, &need);
        // At least the fixed part of the structure, so that reading its fields stays within the
        // buffer.
        std::vector<uint8_t> cfg(std::max<DWORD>(need, sizeof(QUERY_SERVICE_CONFIGW)));
        auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(cfg.data());
        if (QueryServiceConfigW(svc.h, c, DWORD(cfg.size()), &need)) {
          PutText(r, u"PathName", ShownPath(c->lpBinaryPathName ? c->lpBinaryPathName : u""));
          Put(r, u"StartMode", StartModeText(c->dwStartType));
          Put(r, u"ErrorControl", ErrorControlText(c->dwErrorControl));
          PutText(r, u"StartName", c->lpServiceStartName ? c->lpServiceStartName : u"");
        }
      }
      // Read from the service's registry key, as neither the status record nor the configuration
      // carries it.
      PutText(r, u"Description",
              RegText(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\" + name,
                      u"Description"));
      out.push_back(std::move(r));
    }
    if (ok) break;
  }
  return out;
}

// ---- Win32_OperatingSystem ----

// This computer as Linux describes it (the protocol's System line says the same): the
// distribution, the kernel's release, the architecture, the boot time and the processes; the
// Windows-only properties are marked as not available here.
std::vector<Row> HostOperatingSystemRows() {
  // Fills the same class as the simulated branch of OperatingSystemRows, so the property names
  // must match those in Classes().
  const platform::HostFacts& h = platform::Host();
  Row r;
  const String caption = h.osName.empty() ? h.kernel : h.osName;
  PutText(r, u"Caption", caption);
  PutText(r, u"Name", caption);
  const size_t blank = h.kernel.find(u' ');
  // The text after the first blank: "Linux 6.1.0" gives "6.1.0". A text without a blank is used
  // whole.
  PutText(r, u"Version", blank == String::npos ? h.kernel : h.kernel.substr(blank + 1));
  if (!h.architecture.empty())
    Put(r, u"OSArchitecture",
        String(h.architecture.find(u"64") != String::npos ? u"64-bit" : u"32-bit"));
  Put(r, u"OSType", Integer(36));  // CIM's "LINUX"
  Put(r, u"Primary", true);
  Put(r, u"Status", String(u"OK"));
  Put(r, u"CreationClassName", String(u"Win32_OperatingSystem"));
  Put(r, u"CSCreationClassName", String(u"Win32_ComputerSystem"));
  Put(r, u"CSName", ComputerName());
  const platform::Machine& m = platform::Current();
  Put(r, u"Locale", LowerCase(IntToHex(m.os.langId, 4)));
  Put(r, u"OSLanguage", Integer(m.os.langId));
  Put(r, u"CodeSet", IntToStr(m.os.ansiCodePage));
  uint8_t tod[48] = {};
  ULONG got = 0;
  // The boot time is the first 8 bytes of the answer. If the call fails, LastBootUpTime is left
  // out.
  if (NtQuerySystemInformation(SystemTimeOfDayInformation, tod, sizeof tod, &got) == 0)
    Put(r, u"LastBootUpTime", CimDateTime(GetLE64(tod)));
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  Put(r, u"LocalDateTime", CimDateTime(uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime));
  Put(r, u"NumberOfProcesses", Integer(platform::Processes(false).size()));
  // A query may name these properties; the mark lets reading one tell "not on this computer" from
  // a plain Null.
  for (const char16_t* p :
       {u"BuildNumber", u"CSDVersion", u"ServicePackMajorVersion", u"ServicePackMinorVersion",
        u"ProductType", u"Manufacturer", u"WindowsDirectory", u"SystemDirectory", u"SystemDrive",
        u"RegisteredUser", u"Organization", u"SerialNumber", u"InstallDate"})
    PutNotHere(r, p);
  return {r};
}

// The host has its own row builder; what follows is for the other kinds of machine.
std::vector<Row> OperatingSystemRows() {
  if (OnHost()) return HostOperatingSystemRows();
  const platform::Machine& m = platform::Current();
  Row r;
  const String caption = OsCaption();
  Put(r, u"Caption", caption);
  Put(r, u"Name", caption + u"|" + m.os.windowsDir + u"|\\Device\\Harddisk0\\Partition1");
  Put(r, u"Version",
      IntToStr(m.os.major) + u"." + IntToStr(m.os.minor) + u"." + IntToStr(m.os.build));
  Put(r, u"BuildNumber", IntToStr(m.os.build));
  PutText(r, u"CSDVersion", m.os.servicePack);
  Integer sp = 0;
  // Collects the digits of the service pack text: "Service Pack 3" gives 3, and an empty text
  // leaves 0.
  for (char16_t c : m.os.servicePack)
    if (c >= u'0' && c <= u'9') sp = sp * 10 + (c - u'0');
  Put(r, u"ServicePackMajorVersion", sp);
  Put(r, u"ServicePackMinorVersion", Integer(0));
  // Left out below version 6, where the property then reads as Null.
  if (m.os.major >= 6) Put(r, u"OSArchitecture", String(m.os.is64 ? u"64-bit" : u"32-bit"));
  Put(r, u"OSType", Integer(18));
  Put(r, u"ProductType", Integer(1));
  Put(r, u"Primary", true);
  Put(r, u"Status", String(u"OK"));
  Put(r, u"Manufacturer", String(u"Microsoft Corporation"));
  Put(r, u"CreationClassName", String(u"Win32_OperatingSystem"));
  Put(r, u"CSCreationClassName", String(u"Win32_ComputerSystem"));
  Put(r, u"CSName", ComputerName());
  Put(r, u"WindowsDirectory", m.os.windowsDir);
  Put(r, u"SystemDirectory", m.os.systemDir);
  // The drive and its colon, the first two characters of the Windows folder.
  Put(r, u"SystemDrive", m.os.windowsDir.substr(0, 2));
  Put(r, u"Locale", LowerCase(IntToHex(m.os.langId, 4)));
  Put(r, u"OSLanguage", Integer(m.os.langId));
  Put(r, u"CodeSet", IntToStr(m.os.ansiCodePage));
  PutText(r, u"RegisteredUser", RegText(HKEY_LOCAL_MACHINE, kCurrentVersion, u"RegisteredOwner"));
  PutText(r, u"Organization",
          RegText(HKEY_LOCAL_MACHINE, kCurrentVersion, u"RegisteredOrganization"));
  PutText(r, u"SerialNumber", RegText(HKEY_LOCAL_MACHINE, kCurrentVersion, u"ProductId"));
  DWORD installed = 0;
  // The registry holds seconds since 1970. Each is 10,000,000 units of file time, added to
  // kUnixEpoch; a missing or zero value gives no InstallDate.
  if (RegDword(HKEY_LOCAL_MACHINE, kCurrentVersion, u"InstallDate", installed) && installed)
    Put(r, u"InstallDate", CimDateTime(kUnixEpoch + uint64_t(installed) * 10000000u));
  uint8_t tod[48] = {};
  ULONG got = 0;
  if (NtQuerySystemInformation(SystemTimeOfDayInformation, tod, sizeof tod, &got) == 0)
    Put(r, u"LastBootUpTime", CimDateTime(GetLE64(tod)));
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  Put(r, u"LocalDateTime", CimDateTime(uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime));
  Put(r, u"NumberOfProcesses", Integer(platform::Processes(false).size()));
  return {r};
}

// ---- Win32_ComputerSystem ----

// This computer: its name, user, architecture, processors and memory as Linux gives them; the
// Windows domain, owner and boot state are marked as not available here.
std::vector<Row> HostComputerSystemRows() {
  // Gives one row of the same shape as ComputerSystemRows, with whatever Linux cannot tell left
  // out or marked.
  const platform::Machine& m = platform::Current();
  const platform::HostFacts& h = platform::Host();
  Row r;
  Put(r, u"Name", ComputerName());
  Put(r, u"Caption", ComputerName());
  PutText(r, u"DNSHostName", h.hostName);
  if (!m.os.userName.empty()) Put(r, u"UserName", ComputerName() + u"\\" + m.os.userName);
  String type = h.architecture;
  if (type == u"x86_64" || type == u"amd64")
    type = u"x64-based PC";
  else if (type == u"aarch64" || type == u"arm64")
    type = u"ARM64-based PC";
  else if (type.size() == 4 && type[0] == u'i' && type.substr(2) == u"86")
    type = u"X86-based PC";
  PutText(r, u"SystemType", type);
  // sysconf answers -1 when it does not know the number, and the properties are then left out.
  // Both carry the count of processors online.
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  if (cpus > 0) {
    Put(r, u"NumberOfProcessors", Integer(cpus));
    Put(r, u"NumberOfLogicalProcessors", Integer(cpus));
  }
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) PutU64(r, u"TotalPhysicalMemory", uint64_t(pages) * uint64_t(page));
  Put(r, u"Status", String(u"OK"));
  Put(r, u"CreationClassName", String(u"Win32_ComputerSystem"));
  for (const char16_t* p : {u"Domain", u"DomainRole", u"PartOfDomain", u"Workgroup",
                            u"PrimaryOwnerName", u"BootupState"})
    PutNotHere(r, p);
  return {r};
}

std::vector<Row> ComputerSystemRows() {
  if (OnHost()) return HostComputerSystemRows();
  const platform::Machine& m = platform::Current();
  Row r;
  Put(r, u"Name", ComputerName());
  Put(r, u"Caption", ComputerName());
  Put(r, u"DNSHostName", ComputerName());
  // A non-empty domain in the TCP/IP parameters counts as membership. Otherwise the machine is in
  // "WORKGROUP", and that name is given as both Domain and Workgroup.
  String domain = RegText(HKEY_LOCAL_MACHINE,
                          u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", u"Domain");
  const bool inDomain = !domain.empty();
  if (!inDomain) domain = u"WORKGROUP";
  Put(r, u"Domain", domain);
  Put(r, u"PartOfDomain", inDomain);
  if (!inDomain) Put(r, u"Workgroup", domain);
  // 1 is a member workstation and 0 a standalone one; server roles are not told apart.
  Put(r, u"DomainRole", Integer(inDomain ? 1 : 0));
  if (m.kind != platform::MachineKind::Image && !m.os.userName.empty())
    Put(r, u"UserName", ComputerName() + u"\\" + m.os.userName);
  Put(r, u"SystemType", String(m.os.is64 ? u"x64-based PC" : u"X86-based PC"));
  // A variable that is missing or no number counts as one processor.
  const Integer cpus = StrToIntDef(EnvVar(u"NUMBER_OF_PROCESSORS"), 1);
  Put(r, u"NumberOfProcessors", cpus);
  Put(r, u"NumberOfLogicalProcessors", cpus);
  PutText(r, u"PrimaryOwnerName", RegText(HKEY_LOCAL_MACHINE, kCurrentVersion, u"RegisteredOwner"));
  static const char16_t* const kBoot[] = {u"Normal boot", u"Fail-safe boot",
                                          u"Fail-safe with network boot"};
  // The metric is 0 for a normal start, 1 for safe mode and 2 for safe mode with network, which is
  // the order of the texts.
  Put(r, u"BootupState", String(kBoot[GetSystemMetrics(SM_CLEANBOOT)]));
  if (m.kind == platform::MachineKind::Host) {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) PutU64(r, u"TotalPhysicalMemory", uint64_t(pages) * uint64_t(page));
  }
  Put(r, u"Status", String(u"OK"));
  Put(r, u"CreationClassName", String(u"Win32_ComputerSystem"));
  return {r};
}

// ---- Win32_StartupCommand ----

void RunKeyRows(HKEY root, const String& rootName, const String& sub, const String& user,
                const String& sid, REGSAM view, std::vector<Row>& out) {
  // Adds a row for each text value of the two keys below sub. A key that cannot be opened is
  // passed over, and values of other types are ignored.
  for (const char16_t* key : {u"Run", u"RunOnce"}) {
    const String path = sub + u"\\Microsoft\\Windows\\CurrentVersion\\" + key;
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &k) != 0) continue;
    for (DWORD i = 0; i < 10000; ++i) {
      char16_t name[16384];
      // A value name has at most 16383 characters, so this holds the longest one and its
      // terminator.
      DWORD nameLen = 16384, type = 0, size = 0;
      // Asks for type and size first, so that the data buffer can be made to fit. A failure here,
      // as at the end of the list, stops the key.
      if (RegEnumValueW(k, i, name, &nameLen, nullptr, &type, nullptr, &size) != 0) break;
      if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
      // Keeps a spare zero behind the data. For 10 bytes there are 7 characters, of which 12 bytes
      // are offered, so the last one stays zero even if the stored text has no terminator.
      std::vector<char16_t> data(size / 2 + 2, 0);
      DWORD dataSize = DWORD((data.size() - 1) * sizeof(char16_t));
      // The first call replaced the buffer's size with the name's length, so it must be set again.
      nameLen = 16384;
      // A value that changed or went away between the two calls is skipped, and the loop goes on
      // with the next.
      if (RegEnumValueW(k, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                        &dataSize) != 0)
        continue;
      Row r;
      const String n(name, nameLen);
      Put(r, u"Name", n);
      Put(r, u"Caption", n);
      Put(r, u"Description", n);
      Put(r, u"Command", String(data.data()));
      Put(r, u"Location", rootName + u"\\" + path);
      Put(r, u"User", user);
      PutText(r, u"UserSID", sid);
      // An empty text, not Null: a condition such as SettingID = '' holds.
      Put(r, u"SettingID", String());
      out.push_back(std::move(r));
    }
    RegCloseKey(k);
  }
}

void StartupFolderRows(const String& folder, const String& location, const String& user,
                       const String& sid, std::vector<Row>& out) {
  // The caller passes the folder of a user or of all users. One that is empty or cannot be listed
  // adds no rows.
  if (folder.empty()) return;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + u"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    // Subfolders and links of the file system are not startup commands.
    if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    const String file(fd.cFileName);
    if (platform::SameName(file, u"desktop.ini")) continue;
    const size_t dot = file.rfind(u'.');
    // "Tool.lnk" is named "Tool", while Command keeps the file name with its extension. The
    // shortcut's target is not looked up.
    const String n = dot == String::npos ? file : file.substr(0, dot);
    Row r;
    Put(r, u"Name", n);
    Put(r, u"Caption", n);
    Put(r, u"Description", n);
    Put(r, u"Command", file);
    Put(r, u"Location", location);
    Put(r, u"User", user);
    PutText(r, u"UserSID", sid);
    Put(r, u"SettingID", String());
    out.push_back(std::move(r));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

// Gathers the machine's Run keys, those of the loaded user hives, and then the startup folders of
// the current user and of all users.
std::vector<Row> StartupCommandRows() {
  const platform::Machine& m = platform::Current();
  std::vector<Row> out;
  RunKeyRows(HKEY_LOCAL_MACHINE, u"HKLM", u"SOFTWARE", u"Public", String(), KEY_WOW64_64KEY, out);
  // Both reads use the 64-bit view, so the keys of 32-bit programs are reached by their real path,
  // which then also shows in Location.
  if (m.os.is64)
    RunKeyRows(HKEY_LOCAL_MACHINE, u"HKLM", u"SOFTWARE\\Wow6432Node", u"Public", String(),
               KEY_WOW64_64KEY, out);
  // Every loaded user's hive.
  HKEY users = nullptr;
  if (RegOpenKeyExW(HKEY_USERS, u"", 0, KEY_READ, &users) == 0) {
    for (DWORD i = 0; i < 10000; ++i) {
      char16_t sid[256];
      DWORD n = 256;
      if (RegEnumKeyExW(users, i, sid, &n, nullptr, nullptr, nullptr, nullptr) != 0) break;
      const String s(sid, n);
      // These hives hold a user's class registrations, beside the hive with the settings.
      if (EndsText(u"_Classes", s)) continue;
      String user;
      // .DEFAULT is the profile of the LocalSystem account, whose SID is S-1-5-18.
      if (s == u".DEFAULT" || s == u"S-1-5-18") {
        user = u"NT AUTHORITY\\SYSTEM";
      } else if (SameText(s, m.os.userSid)) {
        user = ComputerName() + u"\\" + m.os.userName;
      } else {
        const String profile =
            RegText(HKEY_LOCAL_MACHINE, String(kCurrentVersion) + u"\\ProfileList\\" + s,
                    u"ProfileImagePath");
        // The last folder of the profile path stands for the user name: "C:\Users\Guest" gives
        // "Guest". Without a path the SID is shown instead.
        const size_t slash = profile.find_last_of(u"\\/");
        user = ComputerName() + u"\\" + (slash == String::npos ? s : profile.substr(slash + 1));
      }
      RunKeyRows(HKEY_USERS, u"HKU", s + u"\\SOFTWARE", user, s, 0, out);
    }
    RegCloseKey(users);
  }
  // The startup folders moved with Windows 6.0, so the major version picks the path.
  const bool nt6 = m.os.major >= 6;
  const String own = ComputerName() + u"\\" + m.os.userName;
  if (!m.os.userProfileDir.empty())
    StartupFolderRows(m.os.userProfileDir + (nt6 ? u"\\AppData\\Roaming\\Microsoft\\Windows\\Start "
                                                   u"Menu\\Programs\\Startup"
                                                 : u"\\Start Menu\\Programs\\Startup"),
                      u"Startup", own, m.os.userSid, out);
  const String common =
      nt6 ? EnvVar(u"ProgramData") + u"\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"
          : EnvVar(u"ALLUSERSPROFILE") + u"\\Start Menu\\Programs\\Startup";
  // When the environment variable is empty the path begins with its fixed part, a backslash, and
  // there is no folder to list.
  if (common.front() != u'\\')
    StartupFolderRows(common, u"Common Startup", u"Public", String(), out);
  return out;
}

// ---- Win32_LogicalDisk ----

std::vector<Row> LogicalDiskRows() {
  std::vector<Row> out;
  const DWORD drives = GetLogicalDrives();
  static const char16_t* const kKinds[] = {
      u"Unknown",          u"No Root Directory",  u"Removable Disk",
      u"Local Fixed Disk", u"Network Connection", u"CD-ROM Disc",
      u"RAM Disk"};
  for (int i = 0; i < 26; ++i) {
    // Bit 0 stands for A:, so bit 2 is C:.
    if (!(drives & (1u << i))) continue;
    const String id = String(1, char16_t(u'A' + i)) + u":";
    const String root = id + u"\\";
    Row r;
    Put(r, u"DeviceID", id);
    Put(r, u"Caption", id);
    Put(r, u"Name", id);
    const DWORD type = GetDriveTypeW(root.c_str());
    Put(r, u"DriveType", Integer(type));
    // The drive type is the index into the texts; a value past the table reads "Unknown".
    Put(r, u"Description", String(kKinds[type < 7 ? type : 0]));
    if (type == DRIVE_FIXED) Put(r, u"MediaType", Integer(12));
    char16_t label[261] = {}, fs[261] = {};
    DWORD serial = 0, maxLen = 0, flags = 0;
    // Fails for a drive without a medium, for instance. The row then stays, without label, file
    // system and serial number.
    if (GetVolumeInformationW(root.c_str(), label, 261, &serial, &maxLen, &flags, fs, 261)) {
      // A volume without a label shows an empty text, which differs from the Null of a drive that
      // could not be read.
      Put(r, u"VolumeName", String(label));
      PutText(r, u"FileSystem", fs);
      Put(r, u"VolumeSerialNumber", IntToHex(serial, 8));
    }
    ULARGE_INTEGER avail, total, free;
    if (GetDiskFreeSpaceExW(root.c_str(), &avail, &total, &free)) {
      PutU64(r, u"Size", total.QuadPart);
      // The volume's whole free space, not the part open to the caller, which a quota can make
      // smaller.
      PutU64(r, u"FreeSpace", free.QuadPart);
    }
    Put(r, u"CreationClassName", String(u"Win32_LogicalDisk"));
    Put(r, u"SystemName", ComputerName());
    out.push_back(std::move(r));
  }
  return out;
}

// ---- the classes ----

std::vector<String> Names(std::initializer_list<const char16_t*> l) {
  return std::vector<String>(l.begin(), l.end());
}

// Built on the first call and constant from then on. FindClass and Result hold pointers into the
// table, so its elements must not move. To add a class, give it an entry here with its property
// names, its keys and a function that returns rows.
const std::vector<ClassDef>& Classes() {
  static const std::vector<String> kServiceProps = Names({u"AcceptPause",
                                                          u"AcceptStop",
                                                          u"Caption",
                                                          u"CreationClassName",
                                                          u"Description",
                                                          u"DesktopInteract",
                                                          u"DisplayName",
                                                          u"ErrorControl",
                                                          u"ExitCode",
                                                          u"Name",
                                                          u"PathName",
                                                          u"ProcessId",
                                                          u"ServiceType",
                                                          u"Started",
                                                          u"StartMode",
                                                          u"StartName",
                                                          u"State",
                                                          u"Status",
                                                          u"SystemCreationClassName",
                                                          u"SystemName"});
  static const std::vector<ClassDef> classes = {
      {u"Win32_Process",
       Names({u"Caption", u"CommandLine", u"CreationClassName", u"CSCreationClassName", u"CSName",
              u"Description", u"ExecutablePath", u"Handle", u"Name", u"OSCreationClassName",
              u"ParentProcessId", u"Priority", u"ProcessId", u"ThreadCount", u"WindowsVersion",
              u"WorkingSetSize"}),
       Names({u"Handle"}), ProcessRows},
      {u"Win32_Service", kServiceProps, Names({u"Name"}), [] { return ServiceRows(false); }},
      {u"Win32_SystemDriver", kServiceProps, Names({u"Name"}), [] { return ServiceRows(true); }},
      {u"Win32_OperatingSystem",
       Names({u"BuildNumber",
              u"Caption",
              u"CodeSet",
              u"CreationClassName",
              u"CSCreationClassName",
              u"CSDVersion",
              u"CSName",
              u"InstallDate",
              u"LastBootUpTime",
              u"LocalDateTime",
              u"Locale",
              u"Manufacturer",
              u"Name",
              u"NumberOfProcesses",
              u"Organization",
              u"OSArchitecture",
              u"OSLanguage",
              u"OSType",
              u"Primary",
              u"ProductType",
              u"RegisteredUser",
              u"SerialNumber",
              u"ServicePackMajorVersion",
              u"ServicePackMinorVersion",
              u"Status",
              u"SystemDirectory",
              u"SystemDrive",
              u"Version",
              u"WindowsDirectory"}),
       Names({u"Name"}), OperatingSystemRows},
      {u"Win32_ComputerSystem",
       Names({u"BootupState", u"Caption", u"CreationClassName", u"DNSHostName", u"Domain",
              u"DomainRole", u"Name", u"NumberOfLogicalProcessors", u"NumberOfProcessors",
              u"PartOfDomain", u"PrimaryOwnerName", u"Status", u"SystemType",
              u"TotalPhysicalMemory", u"UserName", u"Workgroup"}),
       Names({u"Name"}), ComputerSystemRows},
      {u"Win32_StartupCommand",
       Names({u"Caption", u"Command", u"Description", u"Location", u"Name", u"SettingID", u"User",
              u"UserSID"}),
       Names({u"Command", u"Location", u"Name", u"User"}), StartupCommandRows},
      {u"Win32_LogicalDisk",
       Names({u"Caption", u"CreationClassName", u"Description", u"DeviceID", u"DriveType",
              u"FileSystem", u"FreeSpace", u"MediaType", u"Name", u"Size", u"SystemName",
              u"VolumeName", u"VolumeSerialNumber"}),
       Names({u"DeviceID"}), LogicalDiskRows},
  };
  return classes;
}

// Null for an unknown class, which Parse turns into WBEM_E_INVALID_CLASS.
const ClassDef* FindClass(const String& name) {
  for (const ClassDef& c : Classes())
    if (platform::SameName(c.name, name)) return &c;
  return nullptr;
}

bool HasProp(const ClassDef& c, const String& name) {
  for (const String& p : c.props)
    if (platform::SameName(p, name)) return true;
  return false;
}

// ---- WQL --------------------------------------------------------------------------------

constexpr size_t kMaxQuery = 16384;
// Limits the recursion of Not and Or through nested NOTs and parentheses. Chains of AND and OR are
// parsed in a loop and do not count; their length is bounded by kMaxQuery.
constexpr int kMaxDepth = 64;

// Keywords have no kind of their own: they are Ident tokens, told apart by the parser from their
// place and text.
enum class Tok { Ident, Text, Number, Op, LParen, RParen, Comma, Star, End };

// For a Number, isFloat tells whether real or number holds the value.
struct Token {
  Tok kind = Tok::End;
  String text;
  int64_t number = 0;
  bool isFloat = false;
  double real = 0;
};

// False when the text holds a character WQL does not know or an unclosed string.
bool Lex(const String& q, std::vector<Token>& out) {
  size_t i = 0;
  while (i < q.size()) {
    const char16_t c = q[i];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      ++i;
    } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_') {
      size_t j = i;
      while (j < q.size() && ((q[j] >= u'a' && q[j] <= u'z') || (q[j] >= u'A' && q[j] <= u'Z') ||
                              (q[j] >= u'0' && q[j] <= u'9') || q[j] == u'_'))
        ++j;
      out.push_back({Tok::Ident, q.substr(i, j - i)});
      i = j;
    } else if (c == u'\'' || c == u'"') {
      String s;
      size_t j = i + 1;
      for (;; ++j) {
        if (j >= q.size()) return false;
        if (q[j] == c) break;
        // Takes the character after the backslash as it is, so a path needs doubled backslashes:
        // 'C:\\Windows' is read as C:\Windows.
        if (q[j] == u'\\' && j + 1 < q.size()) ++j;  // \\, \' and \" stand for the character
        s.push_back(q[j]);
      }
      out.push_back({Tok::Text, s});
      i = j + 1;
    } else if ((c >= u'0' && c <= u'9') ||
               (c == u'-' && i + 1 < q.size() && q[i + 1] >= u'0' && q[i + 1] <= u'9')) {
      // Takes everything that could belong to a decimal, hexadecimal or fractional number. The
      // conversion then refuses mixtures: "12ab" makes the query invalid.
      size_t j = i + 1;
      while (j < q.size() &&
             ((q[j] >= u'0' && q[j] <= u'9') || q[j] == u'.' || q[j] == u'x' || q[j] == u'X' ||
              (q[j] >= u'a' && q[j] <= u'f') || (q[j] >= u'A' && q[j] <= u'F')))
        ++j;
      const String t = q.substr(i, j - i);
      Token tok{Tok::Number, t};
      if (t.find(u'.') != String::npos) {
        tok.isFloat = true;
        if (!TryStrToFloat(t, tok.real)) return false;
      } else {
        // The sign is taken off so that the "$" of a hexadecimal number can stand in front:
        // "-0x10" is converted as "$10", 16, and negated to -16.
        const bool neg = t[0] == u'-';
        const String digits = neg ? t.substr(1) : t;
        int64_t v = 0;
        if (StartsText(u"0x", digits)) {
          if (!TryStrToInt64(u"$" + digits.substr(2), v)) return false;
        } else if (!TryStrToInt64(digits, v)) {
          return false;
        }
        tok.number = neg ? -v : v;
      }
      out.push_back(tok);
      i = j;
    } else if (c == u'=' || c == u'<' || c == u'>' || c == u'!') {
      String op(1, c);
      // Joins two characters such as <=, >=, != and <> into one operator; a lone "!" is refused
      // below.
      if (i + 1 < q.size() && (q[i + 1] == u'=' || (c == u'<' && q[i + 1] == u'>'))) op += q[i + 1];
      if (op == u"!") return false;
      out.push_back({Tok::Op, op});
      i += op.size();
    } else if (c == u'(' || c == u')' || c == u',' || c == u'*') {
      out.push_back({c == u'('   ? Tok::LParen
                     : c == u')' ? Tok::RParen
                     : c == u',' ? Tok::Comma
                                 : Tok::Star,
                     String(1, c)});
      ++i;
    } else {
      return false;
    }
  }
  // Closes the list. The parser does not step past this token, so Peek needs no check of the
  // index.
  out.push_back({Tok::End, String()});
  return true;
}

// And and Or use both children and Not uses a alone; the other kinds are leaves that test prop.
struct Node {
  enum Kind { And, Or, Not, Compare, Like, IsNull } kind = Compare;
  std::unique_ptr<Node> a, b;
  String prop;          // folded
  Variant literal;      // Compare, Like
  String op;            // Compare: as written, the property on the left
  bool negate = false;  // NOT LIKE, IS NOT NULL
};

// A recursive descent parser: Or calls And, And calls Not, and Not takes a nested NOT, a
// parenthesis or a Primary. A method that returns a null node has met an error, and this passes up
// unchanged until Parse answers WBEM_E_INVALID_QUERY.
class Parser {
 public:
  Parser(std::vector<Token> toks, const ClassDef*& cls) : t_(std::move(toks)), cls_(cls) {}

  // SELECT <list> FROM <class> [WHERE <condition>]
  HRESULT Parse(std::vector<String>& select, bool& all, std::unique_ptr<Node>& where) {
    if (!Keyword(u"SELECT")) return WBEM_E_INVALID_QUERY;
    all = false;
    std::vector<String> names;
    if (Peek().kind == Tok::Star) {
      ++p_;
      all = true;
    } else {
      for (;;) {
        if (Peek().kind != Tok::Ident) return WBEM_E_INVALID_QUERY;
        // The class is named after the list, so the names wait here and are checked once it is
        // known.
        names.push_back(t_[p_++].text);
        if (Peek().kind != Tok::Comma) break;
        ++p_;
      }
    }
    if (!Keyword(u"FROM") || Peek().kind != Tok::Ident) return WBEM_E_INVALID_QUERY;
    // cls_ refers to the caller's pointer, so this also sets the class in ExecQuery's Result.
    cls_ = FindClass(t_[p_++].text);
    if (!cls_) return WBEM_E_INVALID_CLASS;
    for (const String& n : names) {
      if (!HasProp(*cls_, n)) return WBEM_E_INVALID_QUERY;
      select.push_back(platform::FoldName(n));
    }
    // Without WHERE the tree stays null, and ExecQuery keeps each row.
    if (Keyword(u"WHERE")) {
      where = Or(0);
      if (!where) return WBEM_E_INVALID_QUERY;
    }
    // Tokens left over after the condition make the query invalid.
    return Peek().kind == Tok::End ? S_OK : WBEM_E_INVALID_QUERY;
  }

 private:
  const Token& Peek() const { return t_[p_]; }
  bool IsKeyword(const char16_t* k) const {
    return Peek().kind == Tok::Ident && platform::SameName(Peek().text, k);
  }
  // Steps on only when the word matches, so callers can try one keyword after another.
  bool Keyword(const char16_t* k) {
    if (!IsKeyword(k)) return false;
    ++p_;
    return true;
  }

  // ANext (AKeyword ANext)*, joined left to right into nodes of the kind.
  template <class F>
  std::unique_ptr<Node> Chain(const char16_t* AKeyword, Node::Kind AKind, F ANext) {
    // Groups to the left: a OR b OR c becomes Or(Or(a, b), c). A keyword with nothing valid behind
    // it fails the whole chain.
    auto left = ANext();
    while (left && Keyword(AKeyword)) {
      auto n = std::make_unique<Node>();
      n->kind = AKind;
      n->a = std::move(left);
      n->b = ANext();
      if (!n->b) return nullptr;
      left = std::move(n);
    }
    return left;
  }
  std::unique_ptr<Node> Or(int depth) {
    // AND binds more tightly because Or builds its operands with And: a OR b AND c becomes Or(a,
    // And(b, c)).
    return Chain(u"OR", Node::Or, [&] { return And(depth); });
  }
  std::unique_ptr<Node> And(int depth) {
    return Chain(u"AND", Node::And, [&] { return Not(depth); });
  }
  std::unique_ptr<Node> Not(int depth) {
    if (depth > kMaxDepth) return nullptr;
    // NOT covers just the next condition: NOT a AND b means (NOT a) AND b.
    if (Keyword(u"NOT")) {
      auto n = std::make_unique<Node>();
      n->kind = Node::Not;
      n->a = Not(depth + 1);
      return n->a ? std::move(n) : nullptr;
    }
    if (Peek().kind == Tok::LParen) {
      ++p_;
      // Inside the parentheses parsing starts again at the weakest operator, one level deeper.
      auto inner = Or(depth + 1);
      if (!inner || Peek().kind != Tok::RParen) return nullptr;
      ++p_;
      return inner;
    }
    return Primary();
  }
  // A literal: text, number, TRUE, FALSE or NULL.
  bool Literal(Variant& v) {
    // Leaves the token in place when it is no literal, so that Primary can try it as a property.
    const Token& k = Peek();
    if (k.kind == Tok::Text) {
      v = Variant(k.text);
    } else if (k.kind == Tok::Number) {
      v = k.isFloat ? Variant(k.real) : Variant(k.number);
    } else if (IsKeyword(u"TRUE") || IsKeyword(u"FALSE")) {
      v = Variant(platform::SameName(k.text, u"TRUE"));
    } else if (IsKeyword(u"NULL")) {
      v = Variant::MakeNull();
    } else {
      return false;
    }
    ++p_;
    return true;
  }
  bool Property(String& name) {
    // These three words are literals in a condition and cannot stand for a property.
    if (Peek().kind != Tok::Ident || IsKeyword(u"TRUE") || IsKeyword(u"FALSE") ||
        IsKeyword(u"NULL"))
      return false;
    // A name the class does not have makes the query invalid instead of reading as Null.
    if (!HasProp(*cls_, Peek().text)) return false;
    name = platform::FoldName(t_[p_++].text);
    return true;
  }
  std::unique_ptr<Node> Primary() {
    auto n = std::make_unique<Node>();
    Variant lit;
    if (Literal(lit)) {  // <literal> <op> <property>: the operator turned round
      if (Peek().kind != Tok::Op) return nullptr;
      // 5 < ProcessId is stored as ProcessId > 5, so Eval finds the property on the left. Equality
      // and inequality read the same both ways.
      String op = t_[p_++].text;
      if (!Property(n->prop)) return nullptr;
      if (op == u"<")
        op = u">";
      else if (op == u">")
        op = u"<";
      else if (op == u"<=")
        op = u">=";
      else if (op == u">=")
        op = u"<=";
      n->op = op;
      n->literal = lit;
      return n;
    }
    if (!Property(n->prop)) return nullptr;
    if (Keyword(u"IS")) {
      n->kind = Node::IsNull;
      n->negate = Keyword(u"NOT");
      return Keyword(u"NULL") ? std::move(n) : nullptr;
    }
    if (Keyword(u"NOT")) {
      // After a property, NOT can only introduce LIKE.
      if (!IsKeyword(u"LIKE")) return nullptr;
      n->negate = true;
    }
    if (Keyword(u"LIKE")) {
      n->kind = Node::Like;
      if (Peek().kind != Tok::Text) return nullptr;
      n->literal = Variant(t_[p_++].text);
      return n;
    }
    if (n->negate || Peek().kind != Tok::Op) return nullptr;
    n->op = t_[p_++].text;
    // The other side has to be a literal; two properties cannot be compared with each other.
    if (!Literal(n->literal)) return nullptr;
    return n;
  }

  std::vector<Token> t_;
  size_t p_ = 0;
  const ClassDef*& cls_;
};

// ---- evaluation ----

bool AsNumber(const Variant& v, double& out) {
  if (v.IsNull() || v.IsEmpty()) return false;
  if (v.VType() == varBoolean) {
    out = v.AsBoolean() ? 1 : 0;
    return true;
  }
  if (v.IsNumeric()) {
    out = v.AsDouble();
    return true;
  }
  if (v.IsString()) {
    // A text counts when it reads as a number as a whole, with blanks around it ignored; a whole
    // number is tried before a fraction.
    const String s = Trim(v.AsString());
    int64_t i = 0;
    if (TryStrToInt64(s, i)) {
      out = double(i);
      return true;
    }
    return TryStrToFloat(s, out);
  }
  return false;
}

// -1, 0, 1; 2 when the two cannot be compared (a Null among them).
int CompareValues(const Variant& x, const Variant& y) {
  if (x.IsNull() || x.IsEmpty() || y.IsNull() || y.IsEmpty()) return 2;
  // Two texts compare folded and character by character, not by value: '10' comes before '9'.
  if (x.IsString() && y.IsString()) {
    const String a = platform::FoldName(x.AsString()), b = platform::FoldName(y.AsString());
    return a < b ? -1 : a == b ? 0 : 1;
  }
  double a = 0, b = 0;
  // Otherwise both sides must be numbers, so the text "10" equals 10. They compare as doubles,
  // which tell whole numbers apart exactly up to 2^53.
  if (!AsNumber(x, a) || !AsNumber(y, b)) return 2;
  return a < b ? -1 : a == b ? 0 : 1;
}

// WQL LIKE: % any run, _ one character, [abc], [a-z], [^abc]; without case.
bool Like(const String& s, size_t i, const String& p, size_t j, int& budget) {
  // Counts the calls over the whole recursion. Several % signs in a long text could otherwise take
  // very long; once the budget is used up, the answer is no match.
  if (--budget < 0) return false;
  while (j < p.size()) {
    const char16_t c = p[j];
    if (c == u'%') {
      while (j < p.size() && p[j] == u'%') ++j;
      // A % at the end takes the rest of the text, whatever it is.
      if (j == p.size()) return true;
      // Tries the rest of the pattern at each position from here on, the end of the text included,
      // so % can also stand for nothing.
      for (size_t k = i; k <= s.size(); ++k)
        if (Like(s, k, p, j, budget)) return true;
      return false;
    }
    if (i >= s.size()) return false;
    if (c == u'_') {
      ++i;
      ++j;
      continue;
    }
    if (c == u'[') {
      // A set without its closing bracket matches nothing.
      size_t e = p.find(u']', j + 1);
      if (e == String::npos) return false;
      String set = p.substr(j + 1, e - j - 1);
      bool neg = !set.empty() && set[0] == u'^';
      if (neg) set.erase(0, 1);
      const String ch = platform::FoldName(String(1, s[i]));
      const String fs = platform::FoldName(set);
      bool in = false;
      for (size_t k = 0; k < fs.size(); ++k) {
        // A range needs a character on both sides of the hyphen. In [a-] the hyphen comes last and
        // stands for itself.
        if (k + 2 < fs.size() && fs[k + 1] == u'-') {
          if (ch[0] >= fs[k] && ch[0] <= fs[k + 2]) in = true;
          k += 2;
        } else if (fs[k] == ch[0]) {
          in = true;
        }
      }
      // Found in a negated set, or not found in a plain one.
      if (in == neg) return false;
      ++i;
      j = e + 1;
      continue;
    }
    if (platform::FoldName(String(1, s[i])) != platform::FoldName(String(1, c))) return false;
    ++i;
    ++j;
  }
  // The pattern has to cover the whole text: 'svc' does not match "svchost", but 'svc%' does.
  return i == s.size();
}

// Expects a folded name. The reference leads into the row, or to a shared Null when the property
// is missing.
const Variant& ValueOf(const Row& r, const String& prop) {
  static const Variant kNull = Variant::MakeNull();
  auto it = r.find(prop);
  return it == r.end() ? kNull : it->second;
}

// Works with true and false alone, without a third value for unknown. For a property that is Null,
// x = 5 and x <> 5 are both false, while NOT x = 5 is true.
bool Eval(const Node& n, const Row& r) {
  switch (n.kind) {
    case Node::And:
      return Eval(*n.a, r) && Eval(*n.b, r);
    case Node::Or:
      return Eval(*n.a, r) || Eval(*n.b, r);
    case Node::Not:
      return !Eval(*n.a, r);
    case Node::IsNull: {
      const Variant& v = ValueOf(r, n.prop);
      return (v.IsNull() || v.IsEmpty()) != n.negate;
    }
    case Node::Like: {
      const Variant& v = ValueOf(r, n.prop);
      // Null matches neither LIKE nor NOT LIKE.
      if (v.IsNull() || v.IsEmpty()) return false;
      int budget = 100000;
      // The value is turned into text first, so numbers can be matched by pattern as well.
      return Like(VarToStr(v), 0, n.literal.AsString(), 0, budget) != n.negate;
    }
    case Node::Compare: {
      const int c = CompareValues(ValueOf(r, n.prop), n.literal);
      if (c == 2) return false;
      if (n.op == u"=") return c == 0;
      if (n.op == u"<>" || n.op == u"!=") return c != 0;
      if (n.op == u"<") return c < 0;
      if (n.op == u">") return c > 0;
      if (n.op == u"<=") return c <= 0;
      if (n.op == u">=") return c >= 0;
      return false;
    }
  }
  return false;
}

// ---- the objects ----

struct Result {
  const ClassDef* cls = nullptr;
  std::vector<String> shown;  // folded names the objects carry, in the class's order
  std::vector<Row> rows;
};

class WbemObject : public ISWbemObject {
 public:
  WbemObject(std::shared_ptr<const Result> res, size_t index) : res_(std::move(res)), i_(index) {}
  HRESULT GetProperty(const String& Name, Variant& Value) override {
    const String f = platform::FoldName(Trim(Name));
    // A property that the class has but the query did not select is not found either, unless it is
    // a key.
    if (std::find(res_->shown.begin(), res_->shown.end(), f) == res_->shown.end())
      return WBEM_E_NOT_FOUND;
    // Must come before the plain lookup, which would answer Null with S_OK for a marked property.
    if (NotHere(res_->rows[i_], f)) {
      Value = Variant::MakeNull();
      return WBEM_E_NOT_AVAILABLE_HERE;
    }
    Value = ValueOf(res_->rows[i_], f);
    return S_OK;
  }
  std::vector<String> PropertyNames() const override {
    std::vector<String> out;
    // Goes through the class table to give the names as written there; shown holds them folded.
    // Marked properties are listed too.
    for (const String& p : res_->cls->props)
      if (std::find(res_->shown.begin(), res_->shown.end(), platform::FoldName(p)) !=
          res_->shown.end())
        out.push_back(p);
    return out;
  }

 private:
  std::shared_ptr<const Result> res_;
  size_t i_;
};

class WbemEnum : public ISWbemObjectEnum {
 public:
  explicit WbemEnum(std::shared_ptr<const Result> res) : res_(std::move(res)) {}
  HRESULT Next(std::unique_ptr<ISWbemObject>& Object) override {
    Object.reset();
    // Further calls at the end give S_FALSE again.
    if (next_ >= res_->rows.size()) return S_FALSE;
    Object = std::make_unique<WbemObject>(res_, next_++);
    return S_OK;
  }

 private:
  std::shared_ptr<const Result> res_;
  size_t next_ = 0;
};

class WbemSet : public ISWbemObjectSet {
 public:
  explicit WbemSet(std::shared_ptr<const Result> res) : res_(std::move(res)) {}
  HRESULT Count(long* Count) override {
    if (!Count) return E_POINTER;
    *Count = long(res_->rows.size());
    return S_OK;
  }
  HRESULT NewEnum(std::unique_ptr<ISWbemObjectEnum>& Enum) override {
    // A new enumerator starts at the first row and leaves earlier ones where they are.
    Enum = std::make_unique<WbemEnum>(res_);
    return S_OK;
  }

 private:
  std::shared_ptr<const Result> res_;
};

class WbemServices : public ISWbemServices {
 public:
  HRESULT ExecQuery(const String& Query, const String& Language, long,
                    std::unique_ptr<ISWbemObjectSet>& Set) override {
    // Emptied first, so that a failed query leaves no earlier set with the caller.
    Set.reset();
    if (!platform::SameName(Trim(Language), u"WQL")) return WBEM_E_INVALID_QUERY_TYPE;
    // Checked before the lexer runs, so an overlong query is not cut into tokens at all.
    if (Query.size() > kMaxQuery) return WBEM_E_INVALID_QUERY;
    std::vector<Token> toks;
    if (!Lex(Query, toks)) return WBEM_E_INVALID_QUERY;
    auto res = std::make_shared<Result>();
    std::vector<String> select;
    bool all = false;
    std::unique_ptr<Node> where;
    // The parser writes the class into res, which the code below needs; it is set whenever Parse
    // succeeds.
    Parser parser(std::move(toks), res->cls);
    if (HRESULT hr = parser.Parse(select, all, where); FAILED(hr)) return hr;
    for (const String& p : res->cls->props) {
      const String f = platform::FoldName(p);
      bool key = false;
      // SELECT Caption FROM Win32_Service shows Caption and also Name, the class's key.
      for (const String& k : res->cls->keys) key = key || platform::SameName(k, p);
      if (all || key || std::find(select.begin(), select.end(), f) != select.end())
        res->shown.push_back(f);
    }
    // The class builds its rows in full, so a condition can test properties that were not
    // selected.
    for (Row& r : res->cls->rows())
      if (!where || Eval(*where, r)) res->rows.push_back(std::move(r));
    Set = std::make_unique<WbemSet>(res);
    return S_OK;
  }
};

// Lets "root/cimv2" pass for "root\cimv2".
String Normalized(const String& s) {
  String n = Trim(s);
  for (char16_t& c : n)
    if (c == u'/') c = u'\\';
  return n;
}

class WbemLocator : public ISWbemLocator {
 public:
  HRESULT ConnectServer(const String& Server, const String& Namespace, const String&, const String&,
                        std::unique_ptr<ISWbemServices>& Services) override {
    Services.reset();
    // With the leading backslashes gone, "\\NAME" and "NAME" are the same server. Empty, ".",
    // "localhost" and this computer's own name are accepted; another one is reported as
    // unreachable.
    String server = Normalized(Server);
    while (!server.empty() && server[0] == u'\\') server.erase(0, 1);
    if (!server.empty() && server != u"." && !platform::SameName(server, u"localhost") &&
        !platform::SameName(server, ComputerName()))
      return HRESULT_RPC_S_SERVER_UNAVAILABLE;
    String ns = Normalized(Namespace);
    // Takes a leading "\\.\" off the namespace. An empty one stands for root\cimv2, the one
    // namespace offered.
    if (StartsText(u"\\\\.\\", ns)) ns = ns.substr(4);
    if (!ns.empty() && !platform::SameName(ns, u"root\\cimv2")) return WBEM_E_INVALID_NAMESPACE;
    Services = std::make_unique<WbemServices>();
    return S_OK;
  }
};

}  // namespace

String WbemErrorMessage(HRESULT hr) {
  // Compared as unsigned, because failure codes have their top bit set. The default keeps the cast
  // for the same reason, so a code prints as 8 digits without an extended sign.
  switch (uint32_t(hr)) {
    case uint32_t(WBEM_E_FAILED):
      return u"Generic failure";
    case uint32_t(WBEM_E_NOT_FOUND):
      return u"Not found";
    case uint32_t(WBEM_E_INVALID_PARAMETER):
      return u"Invalid parameter";
    case uint32_t(WBEM_E_NOT_SUPPORTED):
      return u"Not supported";
    case uint32_t(WBEM_E_INVALID_NAMESPACE):
      return u"Invalid namespace";
    case uint32_t(WBEM_E_INVALID_CLASS):
      return u"Invalid class";
    case uint32_t(WBEM_E_INVALID_QUERY):
      return u"Invalid query";
    case uint32_t(WBEM_E_INVALID_QUERY_TYPE):
      return u"Invalid query language";
    case uint32_t(HRESULT_RPC_S_SERVER_UNAVAILABLE):
      return u"The RPC server is unavailable";
    case uint32_t(REGDB_E_CLASSNOTREG):
      return u"Class not registered";
    case uint32_t(WBEM_E_NOT_AVAILABLE_HERE):
      return u"Not available on this computer";
    default:
      return u"Error 0x" + IntToHex(int64_t(uint32_t(hr)), 8);
  }
}

// The way in for callers. A ProgId other than the one below answers REGDB_E_CLASSNOTREG and leaves
// Locator empty.
HRESULT CreateWbemLocator(const String& ProgId, std::unique_ptr<ISWbemLocator>& Locator) {
  Locator.reset();
  if (!platform::SameName(Trim(ProgId), u"WbemScripting.SWbemLocator")) return REGDB_E_CLASSNOTREG;
  Locator = std::make_unique<WbemLocator>();
  return S_OK;
}

}  // namespace win
