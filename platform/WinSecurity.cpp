/*
 * Records the DACLs given to SetNamedSecurityInfoW in one process-wide map, from which AppliedDacl
 * reads them back. Both build their map key with ObjectKey, so different spellings of one path
 * meet in the same entry, and the machine's instance id in the key keeps machines apart. The mutex
 * guards each access to the map. The lists are stored here, not enforced.
 */
#include "platform/WinSecurity.h"

#include <map>
#include <mutex>
#include <tuple>

#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinReg.h"

namespace {

using platform::Current;
using platform::FoldName;
using platform::FullPathName;
using platform::SameName;

// nullDacl is kept apart because a null DACL leaves dacl without entries, just like an empty one.
struct Applied {
  win::ACL dacl;
  bool nullDacl = false;
};
using Key = std::tuple<uint64_t, int, String>;
std::mutex g_mu;
std::map<Key, Applied> g_applied;

String ObjectKey(win::SE_OBJECT_TYPE type, const String& name) {
  if (type == win::SE_FILE_OBJECT) {
    uint32_t err = 0;
    String full = FullPathName(Current(), name, err);
    // A path that cannot be completed is folded as given, so there is a key in either case.
    return FoldName(err ? name : full);
  }
  return FoldName(name);
}

// Opens "MACHINE\path" and the other root forms; true when the key exists.
bool RegistryObjectExists(const String& name) {
  struct Root {
    const char16_t* prefix;
    win::HKEY key;
  };
  const Root roots[] = {{u"MACHINE\\", win::HKEY_LOCAL_MACHINE},
                        {u"USERS\\", win::HKEY_USERS},
                        {u"CURRENT_USER\\", win::HKEY_CURRENT_USER},
                        {u"CLASSES_ROOT\\", win::HKEY_CLASSES_ROOT}};
  for (const Root& r : roots) {
    String p = r.prefix;
    // The backslash belongs to the prefix: "MACHINE\Software" opens Software below
    // HKEY_LOCAL_MACHINE, while a bare "MACHINE" matches no root.
    if (name.size() >= p.size() && SameName(name.substr(0, p.size()), p)) {
      win::HKEY k = nullptr;
      String sub = name.substr(p.size());
      if (win::RegOpenKeyExW(r.key, sub.c_str(), 0, win::KEY_READ, &k) != win::ERROR_SUCCESS) return false;
      win::RegCloseKey(k);
      return true;
    }
  }
  return false;
}

}  // namespace

namespace platform {

bool AppliedDacl(win::SE_OBJECT_TYPE type, const String& objectName, win::ACL& dacl, bool& nullDacl) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_applied.find(Key{Current().instanceId, int(type), ObjectKey(type, objectName)});
  // On false both outputs keep their old contents.
  if (it == g_applied.end()) return false;
  dacl = it->second.dacl;
  nullDacl = it->second.nullDacl;
  return true;
}

}  // namespace platform

namespace win {

DWORD SetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE type, DWORD info, void*, void*, const ACL* pDacl,
                            const ACL*) {
  if (!pObjectName || (type != SE_FILE_OBJECT && type != SE_REGISTRY_KEY)) return ERROR_INVALID_PARAMETER;
  platform::Machine& m = platform::Current();
  if (m.kind != platform::MachineKind::Simulated) return ERROR_NOT_SUPPORTED;
  String name(pObjectName);
  if (type == SE_FILE_OBJECT) {
    if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) return GetLastError();
  } else if (!RegistryObjectExists(name)) {
    return ERROR_FILE_NOT_FOUND;
  }
  // The object's existence was checked before this, so a missing one is reported even when no DACL
  // is being set. Owner, group and SACL are ignored with success.
  if (!(info & DACL_SECURITY_INFORMATION)) return ERROR_SUCCESS;
  Applied a;
  a.nullDacl = pDacl == nullptr;
  if (pDacl) a.dacl = *pDacl;
  std::lock_guard<std::mutex> g(g_mu);
  // A later call for the same object replaces the whole list.
  g_applied[Key{m.instanceId, int(type), ObjectKey(type, name)}] = a;
  return ERROR_SUCCESS;
}

}  // namespace win
