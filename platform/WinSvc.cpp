/*
 * Answers the service control manager's calls from the registry, where a service is a key under
 * Services that has a Type value. Handles carry just the granted access and, for a service, its
 * name and a deleted mark; calls on an open service pass through Service, which checks these and
 * reads the key again, so changes made in the registry show at once. Whether a service runs is not
 * stored but derived from the list of loaded drivers, so driver services alone can be started,
 * stopped or seen running. Starting and stopping hand the key's native path to ZwLoadDriver and
 * ZwUnloadDriver. Successful calls reset the last error.
 */
#include "platform/WinSvc.h"

#include <cstring>
#include <vector>

#include "platform/Handles.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/RegistryStore.h"
#include "platform/WinNative.h"
#include "platform/WinReg.h"
#include "platform/WinToken.h"

namespace win {

namespace {

using platform::Fail;

// The same place in two spellings: this one is relative to HKEY_LOCAL_MACHINE for the registry
// calls, the next is the native path, ending in a backslash, that the driver calls take.
const char16_t kServices[] = u"SYSTEM\\CurrentControlSet\\Services";
const char16_t kNativeServices[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";

SC_HANDLE FailHandle(DWORD e) {
  SetLastError(e);
  return nullptr;
}

// The class itself tells a manager handle from a service handle, since handles are looked up by
// object type. CreateServiceW and EnumServicesStatusW test the access recorded here.
class ManagerObject : public platform::KernelObject {
 public:
  DWORD access = 0;
};

// One per open handle, so two handles to the same service have separate access and separate
// deleted marks.
class ServiceObject : public platform::KernelObject {
 public:
  String name;  // as the key spells it
  DWORD access = 0;
  bool deleted = false;
};

// One service as the registry holds it.
struct ServiceFacts {
  String name;
  // These defaults stand when the key lacks the value or holds it with another type.
  DWORD type = 0, start = SERVICE_DEMAND_START, errorControl = SERVICE_ERROR_NORMAL, tag = 0;
  String imagePath, group, displayName, objectName;
  String dependencies;  // NUL-joined, each followed by a NUL
};

// Asks for the size first, then for the data. A value of zero length succeeds with empty data, and
// type is set for the caller to judge.
bool ReadValue(HKEY key, const char16_t* name, DWORD& type, std::vector<uint8_t>& data) {
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  data.assign(size, 0);
  if (size && RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
    return false;
  // The second call reports the bytes it really wrote, which may be fewer if the value changed in
  // between.
  data.resize(size);
  return true;
}

// Decodes little-endian UTF-16; an odd last byte is dropped by the division. A single text ends at
// its first NUL. A list keeps its inner NULs and ends with one: "a\0b\0\0" becomes "a\0b\0", ready
// for another entry to be appended.
String TextOf(const std::vector<uint8_t>& data, bool multi) {
  String s(data.size() / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = GetLE16(&data[i * 2]);
  if (multi) {
    while (s.size() >= 2 && s[s.size() - 1] == 0 && s[s.size() - 2] == 0) s.pop_back();
    if (!s.empty() && s.back() != 0) s += u'\0';
    return s;
  }
  if (auto z = s.find(u'\0'); z != String::npos) s.resize(z);
  return s;
}

// The name of an open service key as the key spells it (the name asked for may differ in case).
String KeySpelling(HKEY key, const String& asked) {
  platform::Machine& m = platform::Current();
  const String native = m.registry ? m.registry->NativeKeyName(key) : String();
  // The last component of the key's native name is its own spelling. It is taken only if it
  // matches the name asked for; without a registry or a usable component the asked name stands.
  const size_t cut = native.rfind(u'\\');
  if (cut == String::npos || cut + 1 >= native.size()) return asked;
  String own = native.substr(cut + 1);
  return platform::SameName(own, asked) ? own : asked;
}

// A key without a REG_DWORD Type value is not a service, so false covers that case as well as a
// key that cannot be opened. The other values are optional and a failed read leaves the field as
// it was.
bool ReadFacts(const String& name, ServiceFacts& f) {
  HKEY key = nullptr;
  const String path = String(kServices) + u"\\" + name;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0;
  std::vector<uint8_t> data;
  auto dword = [&](const char16_t* value, DWORD& out) {
    if (ReadValue(key, value, type, data) && type == REG_DWORD && data.size() >= 4) {
      out = GetLE32(data.data());
      return true;
    }
    return false;
  };
  auto text = [&](const char16_t* value, String& out, bool multi = false) {
    if (ReadValue(key, value, type, data) &&
        (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ))
      out = TextOf(data, multi);
  };
  bool isService = dword(u"Type", f.type);
  if (isService) {
    f.name = KeySpelling(key, name);
    dword(u"Start", f.start);
    dword(u"ErrorControl", f.errorControl);
    dword(u"Tag", f.tag);
    text(u"ImagePath", f.imagePath);
    text(u"Group", f.group);
    text(u"DisplayName", f.displayName);
    text(u"ObjectName", f.objectName);
    text(u"DependOnService", f.dependencies, true);
    String groups;
    text(u"DependOnGroup", groups, true);
    // Load-order groups join the service names in one list, marked by a leading "+". Services
    // "A\0" and group "G\0" give "A\0+G\0". Empty entries are skipped, and this must follow the
    // DependOnService read, which assigns the whole field.
    for (size_t i = 0; i < groups.size();) {
      size_t z = groups.find(u'\0', i);
      if (z == String::npos) z = groups.size();
      if (z > i) f.dependencies += u"+" + groups.substr(i, z - i) + u'\0';
      i = z + 1;
    }
    if (f.displayName.empty()) f.displayName = name;
  }
  RegCloseKey(key);
  return isService;
}

// The names of every service key, in the registry's order.
std::vector<String> ServiceNames() {
  std::vector<String> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServices, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  for (DWORD i = 0;; ++i) {
    char16_t buf[256];
    // Set again on each pass because the call replaces it with the length of the name. 256
    // characters hold the longest key name, 255, and its NUL.
    DWORD n = 256;
    if (RegEnumKeyExW(key, i, buf, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(buf, n);
  }
  RegCloseKey(key);
  return names;
}

bool IsDriver(DWORD type) { return (type & SERVICE_DRIVER) != 0; }

bool DriverLoaded(const String& name) {
  for (const auto& d : platform::LoadedDrivers())
    if (platform::SameName(d.serviceName, name)) return true;
  return false;
}

// Derives the state instead of remembering it. A service that is not a driver is reported as
// stopped, and every stopped service carries exit code 1077, since no record of earlier runs is
// kept.
SERVICE_STATUS StatusOf(const ServiceFacts& f) {
  SERVICE_STATUS s;
  s.dwServiceType = f.type;
  const bool running = IsDriver(f.type) && DriverLoaded(f.name);
  s.dwCurrentState = running ? SERVICE_RUNNING : SERVICE_STOPPED;
  s.dwControlsAccepted = running ? SERVICE_ACCEPT_STOP : 0;
  s.dwWin32ExitCode = running ? 0 : 1077;  // ERROR_SERVICE_NEVER_STARTED
  return s;
}

// The service behind a handle with the access asked for; its facts freshly read.
bool Service(SC_HANDLE h, DWORD need, std::shared_ptr<ServiceObject>& obj, ServiceFacts& f,
             DWORD& err) {
  // The checks go from the handle to the registry, and the first that fails decides the error. err
  // is written only on failure, while obj may already be set when the result is false.
  obj = platform::ReferenceHandleAs<ServiceObject>(h);
  if (!obj) return (err = ERROR_INVALID_HANDLE), false;
  if (obj->deleted) return (err = ERROR_SERVICE_MARKED_FOR_DELETE), false;
  // Every bit of need must have been granted when the handle was opened; the caller's rights are
  // not examined again.
  if ((obj->access & need) != need) return (err = ERROR_ACCESS_DENIED), false;
  // A service deleted through another handle is noticed here, because its key is gone although
  // this object is not marked.
  if (!ReadFacts(obj->name, f)) return (err = ERROR_SERVICE_DOES_NOT_EXIST), false;
  return true;
}

NTSTATUS DriverCall(const String& name, bool load) {
  String path = kNativeServices + name;
  UNICODE_STRING us;
  // The string borrows the buffer of path, which therefore has to outlive the call. Lengths are in
  // bytes without a terminator: the 52-character prefix and the name "abc" give 110.
  us.Buffer = path.data();
  us.Length = USHORT(path.size() * 2);
  us.MaximumLength = us.Length;
  return load ? ZwLoadDriver(&us) : ZwUnloadDriver(&us);
}

// Translates what loading and unloading report into the error the service calls give; any status
// not listed becomes ERROR_BAD_DRIVER.
DWORD StatusToError(NTSTATUS st) {
  switch (st) {
    case STATUS_OBJECT_NAME_NOT_FOUND:
    case STATUS_OBJECT_PATH_NOT_FOUND:
      return ERROR_FILE_NOT_FOUND;
    case STATUS_ACCESS_DENIED:
    case STATUS_PRIVILEGE_NOT_HELD:
      return ERROR_ACCESS_DENIED;
    case STATUS_INVALID_IMAGE_FORMAT:
      return 193;  // ERROR_BAD_EXE_FORMAT
    case STATUS_IMAGE_ALREADY_LOADED:
      return ERROR_SERVICE_ALREADY_RUNNING;
    default:
      return ERROR_BAD_DRIVER;
  }
}

// The program's token is an enabled member of the built-in Administrators group.
bool CallerIsAdmin() {
  std::vector<uint8_t> sid = platform::SidFromText(u"S-1-5-32-544");
  BOOL member = FALSE;
  // If the SID cannot be built or the check fails, the caller counts as an ordinary user and gets
  // the smaller set of rights.
  return !sid.empty() && CheckTokenMembership(nullptr, sid.data(), &member) && member;
}

// What the default security of the manager and of a service grants users who are not
// administrators: connecting, listing and querying, no changes.
constexpr DWORD kUserManagerAccess = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | 0x0010 |
                                     0x00020000;  // query lock status, READ_CONTROL
// Start, stop and DELETE are absent, so OpenServiceW refuses an ordinary user's request that
// includes one of them.
constexpr DWORD kUserServiceAccess = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | 0x0008 | 0x0080 |
                                     0x0100 | 0x00020000;  // dependents, interrogate, user control

// A missing or empty name means this machine. Leading backslashes are stripped, so "\\PC" and "PC"
// compare alike.
bool LocalMachineName(LPCWSTR name) {
  if (!name || !*name) return true;
  String n(name);
  while (n.size() >= 1 && n[0] == u'\\') n.erase(0, 1);
  return platform::SameName(n, platform::Current().os.computerName);
}

// Lays out texts after the fixed records of a buffer.
class TextArea {
 public:
  // end is the byte offset just past the area. Nothing here checks for running into the records,
  // so the caller must have counted TextBytes for each text it is going to place.
  TextArea(uint8_t* base, size_t end) : base_(base), pos_(end) {}
  // Places the text with one terminator (a NUL-joined list then ends with two) from the end.
  LPWSTR Put(const String& s) {
    const size_t chars = s.size() + 1;
    pos_ -= chars * sizeof(char16_t);
    auto* p = reinterpret_cast<char16_t*>(base_ + pos_);
    std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
    p[s.size()] = 0;
    return p;
  }
  size_t pos() const { return pos_; }

 private:
  uint8_t* base_;
  // Offset of the lowest text placed so far; it moves towards the records with each Put.
  size_t pos_;
};

// Deletes a key with its subkeys, deepest first.
LONG DeleteTree(HKEY root, const String& path, int depth = 0) {
  // Bounds the recursion; a tree nested deeper than this is given up with an error.
  if (depth > 512) return LONG(ERROR_ACCESS_DENIED);
  HKEY key = nullptr;
  LONG r = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key);
  if (r != ERROR_SUCCESS) return r;
  // The names are gathered before anything is deleted, because removing a subkey during the
  // enumeration would shift the indexes and skip others.
  std::vector<String> subs;
  for (DWORD i = 0;; ++i) {
    char16_t buf[256];
    DWORD n = 256;
    if (RegEnumKeyExW(key, i, buf, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subs.emplace_back(buf, n);
  }
  RegCloseKey(key);
  for (const String& sub : subs) {
    r = DeleteTree(root, path + u"\\" + sub, depth + 1);
    // The first failure ends the work. Subkeys deleted up to then stay deleted and the parent key
    // remains.
    if (r != ERROR_SUCCESS) return r;
  }
  // RegDeleteKeyW refuses a key that still has subkeys, hence the children first.
  return RegDeleteKeyW(root, path.c_str());
}

// Exactly the space TextArea::Put uses, terminator included, so an empty text still takes two
// bytes. The two must stay in step or the layouts below overlap.
size_t TextBytes(const String& s) { return (s.size() + 1) * sizeof(char16_t); }

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
  if (!LocalMachineName(lpMachineName)) return FailHandle(RPC_S_SERVER_UNAVAILABLE);
  if (lpDatabaseName && *lpDatabaseName && !platform::SameName(lpDatabaseName, u"ServicesActive"))
    return FailHandle(ERROR_DATABASE_DOES_NOT_EXIST);
  const bool admin = CallerIsAdmin();
  DWORD access = dwDesiredAccess;
  // This one request value is exchanged for the widest set the caller may have, before the check
  // below, so an ordinary user asking for it is not refused.
  if (access == 0x02000000) access = admin ? SC_MANAGER_ALL_ACCESS : kUserManagerAccess;
  // One bit outside the user set refuses the whole request; the access is not trimmed to what
  // would be allowed.
  if (!admin && (access & ~kUserManagerAccess)) return FailHandle(ERROR_ACCESS_DENIED);
  auto obj = std::make_shared<ManagerObject>();
  obj->access = access;
  SetLastError(ERROR_SUCCESS);
  return platform::InsertHandle(obj);
}

SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
  if (!platform::ReferenceHandleAs<ManagerObject>(hSCManager))
    return FailHandle(ERROR_INVALID_HANDLE);
  if (!lpServiceName || !*lpServiceName) return FailHandle(ERROR_INVALID_NAME);
  const String want(lpServiceName);
  // The name becomes part of a registry path, where a backslash would lead to a key below a
  // service.
  if (want.find_first_of(u"\\/") != String::npos) return FailHandle(ERROR_INVALID_NAME);
  // The facts carry the key's own spelling: one key opened, whatever the number of services.
  ServiceFacts f;
  if (!ReadFacts(want, f)) return FailHandle(ERROR_SERVICE_DOES_NOT_EXIST);
  const bool admin = CallerIsAdmin();
  DWORD access = dwDesiredAccess;
  if (access == 0x02000000) access = admin ? SERVICE_ALL_ACCESS : kUserServiceAccess;
  if (!admin && (access & ~kUserServiceAccess)) return FailHandle(ERROR_ACCESS_DENIED);
  auto obj = std::make_shared<ServiceObject>();
  // The key's spelling, not the caller's, is kept for the later registry and driver calls.
  obj->name = f.name;
  obj->access = access;
  SetLastError(ERROR_SUCCESS);
  return platform::InsertHandle(obj);
}

// Validates everything first, then writes the key value by value, and takes the key away again if
// a write fails. The new handle is made only after the registry holds the complete service.
SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName,
                         DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                         DWORD dwErrorControl, LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup,
                         DWORD* lpdwTagId, LPCWSTR lpDependencies, LPCWSTR lpServiceStartName,
                         LPCWSTR /*lpPassword: never stored*/) {
  auto mgr = platform::ReferenceHandleAs<ManagerObject>(hSCManager);
  if (!mgr) return FailHandle(ERROR_INVALID_HANDLE);
  if (!(mgr->access & SC_MANAGER_CREATE_SERVICE)) return FailHandle(ERROR_ACCESS_DENIED);
  if (!lpServiceName || !*lpServiceName || !lpBinaryPathName || !*lpBinaryPathName)
    return FailHandle(ERROR_INVALID_PARAMETER);
  const String name(lpServiceName);
  if (name.size() > 256 || name.find_first_of(u"\\/") != String::npos)
    return FailHandle(ERROR_INVALID_NAME);
  // Start types below SERVICE_AUTO_START, boot and system, are for drivers; a Windows program
  // asking for one is refused.
  if (dwStartType > SERVICE_DISABLED ||
      (!IsDriver(dwServiceType) && dwStartType < SERVICE_AUTO_START))
    return FailHandle(ERROR_INVALID_PARAMETER);
  ServiceFacts existing;
  if (ReadFacts(name, existing)) return FailHandle(ERROR_SERVICE_EXISTS);
  HKEY key = nullptr;
  const String path = String(kServices) + u"\\" + name;
  LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &key, nullptr);
  if (r != ERROR_SUCCESS) return FailHandle(DWORD(r));
  auto putDword = [&](const char16_t* value, DWORD v) {
    uint8_t b[4];
    PutLE32(b, v);
    return RegSetValueExW(key, value, 0, REG_DWORD, b, 4);
  };
  auto putText = [&](const char16_t* value, DWORD type, const String& s) {
    // One zeroed character more than the text, so the stored value includes its terminator.
    std::vector<uint8_t> b((s.size() + 1) * 2, 0);
    for (size_t i = 0; i < s.size(); ++i) PutLE16(&b[i * 2], s[i]);
    return RegSetValueExW(key, value, 0, type, b.data(), DWORD(b.size()));
  };
  // r keeps the first error: each later write runs only while it is still zero, which is
  // ERROR_SUCCESS.
  r = putDword(u"Type", dwServiceType);
  if (!r) r = putDword(u"Start", dwStartType);
  if (!r) r = putDword(u"ErrorControl", dwErrorControl);
  if (!r) r = putText(u"ImagePath", REG_EXPAND_SZ, lpBinaryPathName);
  if (!r && lpDisplayName && *lpDisplayName) r = putText(u"DisplayName", REG_SZ, lpDisplayName);
  if (!r && lpLoadOrderGroup && *lpLoadOrderGroup) r = putText(u"Group", REG_SZ, lpLoadOrderGroup);
  if (!r && lpDependencies && *lpDependencies) {
    String deps;
    // The caller's list ends at an empty string. "A\0B\0\0" is gathered as "A\0B\0", and the
    // zeroed extra character in the buffer below restores the final NUL, 10 bytes in all.
    for (LPCWSTR p = lpDependencies; *p; p += std::char_traits<char16_t>::length(p) + 1)
      deps += String(p) + u'\0';
    std::vector<uint8_t> b((deps.size() + 1) * 2, 0);
    for (size_t i = 0; i < deps.size(); ++i) PutLE16(&b[i * 2], deps[i]);
    r = RegSetValueExW(key, u"DependOnService", 0, REG_MULTI_SZ, b.data(), DWORD(b.size()));
  }
  // A service that is not a driver gets an account in any case, LocalSystem when none is given; a
  // driver gets the value only if the caller names one.
  if (!r && !IsDriver(dwServiceType))
    r = putText(u"ObjectName", REG_SZ,
                lpServiceStartName && *lpServiceStartName ? String(lpServiceStartName)
                                                          : String(u"LocalSystem"));
  else if (!r && lpServiceStartName && *lpServiceStartName)
    r = putText(u"ObjectName", REG_SZ, lpServiceStartName);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) {
    // Type is written first, so a key left half written would count as an existing service and
    // block the next attempt to create it.
    DeleteTree(HKEY_LOCAL_MACHINE, path);
    return FailHandle(DWORD(r));
  }
  if (lpdwTagId) *lpdwTagId = 0;
  auto obj = std::make_shared<ServiceObject>();
  obj->name = name;
  // The right to create services is enough here: the requested access is granted as asked, without
  // the administrator test that OpenServiceW makes.
  obj->access = dwDesiredAccess == 0x02000000 ? SERVICE_ALL_ACCESS : dwDesiredAccess;
  SetLastError(ERROR_SUCCESS);
  return platform::InsertHandle(obj);
}

BOOL DeleteService(SC_HANDLE hService) {
  std::shared_ptr<ServiceObject> obj;
  ServiceFacts f;
  DWORD err = 0;
  if (!Service(hService, DELETE, obj, f, err)) return Fail(err);
  const String path = String(kServices) + u"\\" + obj->name;
  const LONG r = DeleteTree(HKEY_LOCAL_MACHINE, path);
  if (r != ERROR_SUCCESS) return Fail(DWORD(r));
  // The key is already gone. The mark makes later calls on this handle answer
  // ERROR_SERVICE_MARKED_FOR_DELETE instead of searching the registry.
  obj->deleted = true;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The start arguments are ignored. A disabled service is reported as such before its type is
// looked at, so a disabled Windows program gives ERROR_SERVICE_DISABLED, not ERROR_NOT_SUPPORTED.
BOOL StartServiceW(SC_HANDLE hService, DWORD, LPCWSTR*) {
  std::shared_ptr<ServiceObject> obj;
  ServiceFacts f;
  DWORD err = 0;
  if (!Service(hService, SERVICE_START, obj, f, err)) return Fail(err);
  if (f.start == SERVICE_DISABLED) return Fail(ERROR_SERVICE_DISABLED);
  if (!IsDriver(f.type)) return Fail(ERROR_NOT_SUPPORTED);  // no Windows programs run here
  if (DriverLoaded(f.name)) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  const NTSTATUS st = DriverCall(f.name, true);
  if (st != STATUS_SUCCESS) return Fail(StatusToError(st));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, SERVICE_STATUS* lpServiceStatus) {
  std::shared_ptr<ServiceObject> obj;
  ServiceFacts f;
  DWORD err = 0;
  // Stopping needs its own right; any other control, even one refused later, is checked against
  // the right to query.
  const DWORD need = dwControl == SERVICE_CONTROL_STOP ? SERVICE_STOP : SERVICE_QUERY_STATUS;
  if (!lpServiceStatus) return Fail(ERROR_INVALID_PARAMETER);
  if (!Service(hService, need, obj, f, err)) return Fail(err);
  SERVICE_STATUS s = StatusOf(f);
  // The status is filled in before the running test, so the caller sees the stopped state together
  // with ERROR_SERVICE_NOT_ACTIVE. A stop does the same further down.
  if (dwControl == SERVICE_CONTROL_INTERROGATE) {
    *lpServiceStatus = s;
    if (s.dwCurrentState != SERVICE_RUNNING) return Fail(ERROR_SERVICE_NOT_ACTIVE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (dwControl != SERVICE_CONTROL_STOP) return Fail(ERROR_INVALID_SERVICE_CONTROL);
  *lpServiceStatus = s;
  if (s.dwCurrentState != SERVICE_RUNNING) return Fail(ERROR_SERVICE_NOT_ACTIVE);
  // If unloading fails, the caller keeps the status from before the attempt; on success it is
  // derived afresh from the loaded drivers.
  const NTSTATUS st = DriverCall(f.name, false);
  if (st != STATUS_SUCCESS) return Fail(StatusToError(st));
  *lpServiceStatus = StatusOf(f);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE hService, SERVICE_STATUS* lpServiceStatus) {
  std::shared_ptr<ServiceObject> obj;
  ServiceFacts f;
  DWORD err = 0;
  if (!lpServiceStatus) return Fail(ERROR_INVALID_PARAMETER);
  // A stopped service is a normal answer here, unlike an interrogate through ControlService, which
  // fails for it.
  if (!Service(hService, SERVICE_QUERY_STATUS, obj, f, err)) return Fail(err);
  *lpServiceStatus = StatusOf(f);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL QueryServiceConfigW(SC_HANDLE hService, QUERY_SERVICE_CONFIGW* lpServiceConfig,
                         DWORD cbBufSize, DWORD* pcbBytesNeeded) {
  std::shared_ptr<ServiceObject> obj;
  ServiceFacts f;
  DWORD err = 0;
  if (!pcbBytesNeeded) return Fail(ERROR_INVALID_PARAMETER);
  if (!Service(hService, SERVICE_QUERY_CONFIG, obj, f, err)) return Fail(err);
  // The record and its five texts. The size is stored before the buffer is tested, so a first call
  // with no buffer tells the caller how much to allocate.
  const size_t need = sizeof(QUERY_SERVICE_CONFIGW) + TextBytes(f.imagePath) + TextBytes(f.group) +
                      TextBytes(f.dependencies) + TextBytes(f.objectName) +
                      TextBytes(f.displayName);
  *pcbBytesNeeded = DWORD(need);
  if (!lpServiceConfig || cbBufSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* base = reinterpret_cast<uint8_t*>(lpServiceConfig);
  QUERY_SERVICE_CONFIGW c;
  c.dwServiceType = f.type;
  c.dwStartType = f.start;
  c.dwErrorControl = f.errorControl;
  c.dwTagId = f.tag;
  // The area ends at need, not at cbBufSize. The five texts use up exactly the bytes counted
  // above, so the last one placed begins right behind the record.
  TextArea area(base, need);
  c.lpDisplayName = area.Put(f.displayName);
  c.lpServiceStartName = area.Put(f.objectName);
  c.lpDependencies = area.Put(f.dependencies);
  c.lpLoadOrderGroup = area.Put(f.group);
  c.lpBinaryPathName = area.Put(f.imagePath);
  *lpServiceConfig = c;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL EnumServicesStatusW(SC_HANDLE hSCManager, DWORD dwServiceType, DWORD dwServiceState,
                         ENUM_SERVICE_STATUSW* lpServices, DWORD cbBufSize, DWORD* pcbBytesNeeded,
                         DWORD* lpServicesReturned, DWORD* lpResumeHandle) {
  auto mgr = platform::ReferenceHandleAs<ManagerObject>(hSCManager);
  if (!mgr) return Fail(ERROR_INVALID_HANDLE);
  if (!(mgr->access & SC_MANAGER_ENUMERATE_SERVICE)) return Fail(ERROR_ACCESS_DENIED);
  if (!pcbBytesNeeded || !lpServicesReturned) return Fail(ERROR_INVALID_PARAMETER);
  if (dwServiceState < SERVICE_ACTIVE || dwServiceState > SERVICE_STATE_ALL ||
      (dwServiceType & (SERVICE_DRIVER | SERVICE_WIN32)) == 0)
    return Fail(ERROR_INVALID_PARAMETER);
  struct Entry {
    ServiceFacts f;
    SERVICE_STATUS s;
  };
  // The list is rebuilt on each call and the resume value is an index into it after filtering, so
  // a continued enumeration has to pass the same type and state.
  std::vector<Entry> list;
  for (const String& n : ServiceNames()) {
    Entry e;
    if (!ReadFacts(n, e.f) || !(e.f.type & dwServiceType)) continue;
    e.s = StatusOf(e.f);
    const bool active = e.s.dwCurrentState != SERVICE_STOPPED;
    if ((active && !(dwServiceState & SERVICE_ACTIVE)) ||
        (!active && !(dwServiceState & SERVICE_INACTIVE)))
      continue;
    list.push_back(std::move(e));
  }
  const size_t start = lpResumeHandle ? *lpResumeHandle : 0;
  auto* base = reinterpret_cast<uint8_t*>(lpServices);
  size_t fitted = 0, used = 0;
  for (size_t i = start; i < list.size(); ++i) {
    const size_t size =
        sizeof(ENUM_SERVICE_STATUSW) + TextBytes(list[i].f.name) + TextBytes(list[i].f.displayName);
    // Stops at the first entry that does not fit, even if a smaller one follows, so the returned
    // entries stay contiguous and one index is enough to resume.
    if (!lpServices || used + size > cbBufSize) break;
    used += size;
    ++fitted;
  }
  // Records first, texts from the end of the part used.
  if (fitted) {
    // used is the exact sum for the fitted entries: records grow up from the start, texts grow
    // down from used, and they meet without overlap. Two entries of 100 and 80 bytes share the
    // first 180.
    TextArea area(base, used);
    for (size_t k = 0; k < fitted; ++k) {
      const Entry& e = list[start + k];
      ENUM_SERVICE_STATUSW r;
      r.lpDisplayName = area.Put(e.f.displayName);
      r.lpServiceName = area.Put(e.f.name);
      r.ServiceStatus = e.s;
      lpServices[k] = r;
    }
  }
  *lpServicesReturned = DWORD(fitted);
  // Counts just the entries not returned. Without a buffer nothing fits, so from index 0 this is
  // the size of the whole list.
  size_t rest = 0;
  for (size_t i = start + fitted; i < list.size(); ++i)
    rest +=
        sizeof(ENUM_SERVICE_STATUSW) + TextBytes(list[i].f.name) + TextBytes(list[i].f.displayName);
  *pcbBytesNeeded = DWORD(rest);
  if (start + fitted < list.size()) {
    if (lpResumeHandle) *lpResumeHandle = DWORD(start + fitted);
    return Fail(ERROR_MORE_DATA);
  }
  // Zero tells the caller that the enumeration is finished, and a further call with it starts from
  // the beginning.
  if (lpResumeHandle) *lpResumeHandle = 0;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
  auto obj = platform::ReferenceHandle(hSCObject);
  // Other kinds of kernel object share the handle table, so a handle of another type is refused
  // and stays open.
  if (!obj || !(std::dynamic_pointer_cast<ManagerObject>(obj) ||
                std::dynamic_pointer_cast<ServiceObject>(obj)))
    return Fail(ERROR_INVALID_HANDLE);
  platform::RemoveHandle(hSCObject);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace win
