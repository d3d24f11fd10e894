/*
 * Carries the Win32 registry calls over to the RegistryStore of the current machine and turns its
 * answers into Win32 results. A call that returns names or data has the store fill a String or
 * RegValue first, then copies it out through PutName and PutData, which hold the buffer-size
 * rules. Those two treat a null buffer differently: for a name it is ERROR_MORE_DATA, for data a
 * successful size query. RegConnectRegistryW works without the store and just hands a root key
 * back.
 */
#include "platform/WinReg.h"

#include <cstring>

#include "platform/Machine.h"
#include "platform/RegistryStore.h"

namespace win {

namespace {

// The machine is looked up afresh on each call, so the registry used follows platform::Current().
// A machine that has none yet gets one attached on first use.
platform::RegistryStore& Store() {
  platform::Machine& m = platform::Current();
  if (!m.registry) platform::AttachRegistry(m);
  return *m.registry;
}

// Copies a name into a caller's buffer of *cch characters (terminator included).
LSTATUS PutName(const String& name, LPWSTR buf, LPDWORD cch) {
  if (!cch) return ERROR_INVALID_PARAMETER;
  // The terminator must fit too: a name of 5 characters needs *cch of at least 6. With 5 the
  // answer is ERROR_MORE_DATA and *cch becomes 5, so a caller has to add one before retrying.
  if (!buf || *cch < name.size() + 1) {
    *cch = DWORD(name.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(buf, name.data(), name.size() * sizeof(char16_t));
  buf[name.size()] = 0;
  *cch = DWORD(name.size());
  return ERROR_SUCCESS;
}

// Copies value bytes; with no buffer only the size is given.
LSTATUS PutData(const platform::RegValue& v, LPDWORD type, LPBYTE data, LPDWORD cb) {
  // Set before any size check, so the type is known even when the answer is ERROR_MORE_DATA.
  if (type) *type = v.type;
  // Without a size the buffer cannot be bounded. With neither buffer nor size the call succeeds as
  // a query for the type alone.
  if (!cb) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD size = DWORD(v.data.size());
  if (!data) {
    *cb = size;
    return ERROR_SUCCESS;
  }
  // A short buffer gets no partial data, just the size needed.
  if (*cb < size) {
    *cb = size;
    return ERROR_MORE_DATA;
  }
  // An empty value may have a null data pointer, which memcpy must not be given.
  if (size) std::memcpy(data, v.data.data(), size);
  *cb = size;
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult) {
  return Store().OpenKey(hKey, lpSubKey, ulOptions, samDesired, phkResult);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR /*lpClass*/,
                        DWORD dwOptions, REGSAM samDesired, const void* /*lpSecurityAttributes*/,
                        PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (Reserved) return ERROR_INVALID_PARAMETER;
  return Store().CreateKey(hKey, lpSubKey, dwOptions, samDesired, phkResult, lpdwDisposition);
}

LSTATUS RegCloseKey(HKEY hKey) { return Store().CloseKey(hKey); }

LSTATUS RegFlushKey(HKEY hKey) { return Store().FlushKey(hKey); }

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD /*lpReserved*/,
                         LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  platform::RegistryStore::KeyInfo info;
  // The outputs are written after the store has succeeded, so a failure leaves them untouched.
  // Each of them may be null.
  if (LSTATUS e = Store().QueryInfoKey(hKey, info)) return e;
  // The class is reported as empty; the terminator needs a buffer of at least one character.
  if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
  if (lpcchClass) *lpcchClass = 0;
  if (lpcSubKeys) *lpcSubKeys = info.subKeys;
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyLen;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = info.values;
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLen;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueLen;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = info.lastWrite;
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                      LPDWORD /*lpReserved*/, LPWSTR lpClass, LPDWORD lpcchClass,
                      PFILETIME lpftLastWriteTime) {
  if (!lpcchName) return ERROR_INVALID_PARAMETER;
  String name;
  FILETIME ft;
  if (LSTATUS e = Store().EnumKey(hKey, dwIndex, name, &ft)) return e;
  // A name that does not fit returns here, before class and time are written; the caller can
  // repeat the same index with a larger buffer.
  if (LSTATUS e = PutName(name, lpName, lpcchName)) return e;
  if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = ft;
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD /*lpReserved*/, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpcchValueName) return ERROR_INVALID_PARAMETER;
  platform::RegValue v;
  if (LSTATUS e = Store().EnumValue(hKey, dwIndex, v)) return e;
  // The name goes out before the data. If the data then does not fit, *lpcchValueName already
  // holds the name's length: with a buffer of 10 and the name "Path" it is now 4, and a retry must
  // set it back to 10, since 4 leaves no room for the terminator.
  if (LSTATUS e = PutName(v.name, lpValueName, lpcchValueName)) return e;
  return PutData(v, lpType, lpData, lpcbData);
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD /*lpReserved*/, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
  // PutData would refuse this too, but checking first makes the bad parameter win over an error
  // from the lookup.
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  platform::RegValue v;
  if (LSTATUS e = Store().QueryValue(hKey, lpValueName, v)) return e;
  return PutData(v, lpType, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData) {
  // A null lpData is accepted when cbData is 0, which sets a value without data.
  if (Reserved || (!lpData && cbData)) return ERROR_INVALID_PARAMETER;
  return Store().SetValue(hKey, lpValueName, dwType, lpData, cbData);
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return Store().DeleteValue(hKey, lpValueName);
}

// The same store call as RegDeleteKeyExW, with no access or view bits passed.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return Store().DeleteKey(hKey, lpSubKey, 0); }

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved) {
  if (Reserved) return ERROR_INVALID_PARAMETER;
  return Store().DeleteKey(hKey, lpSubKey, samDesired);
}

LSTATUS RegConnectRegistryW(LPCWSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
  // The result is cleared right after this check, so later failures leave a null key in it.
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  // A null or empty name means the local machine and skips the comparison.
  if (lpMachineName && lpMachineName[0]) {
    String name(lpMachineName);
    while (!name.empty() && name[0] == u'\\') name.erase(0, 1);
    // With the leading backslashes gone, "\\BOX" is compared as "BOX", both sides folded. A name
    // of backslashes alone ends up empty and is refused, and a machine without a computer name
    // matches no name.
    const String& own = platform::Current().os.computerName;
    if (name.empty() || own.empty() || platform::RegFoldName(name) != platform::RegFoldName(own))
      return ERROR_BAD_NETPATH;
  }
  // Other roots, HKEY_CURRENT_USER among them, are refused. An accepted root is returned as it
  // came; no new key is opened.
  if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS && hKey != HKEY_PERFORMANCE_DATA)
    return ERROR_INVALID_HANDLE;
  *phkResult = hKey;
  return ERROR_SUCCESS;
}

}  // namespace win
