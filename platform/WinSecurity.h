#pragma once
// Access-control lists of files and registry keys, as far as the system sets them: the
// SetNamedSecurityInfoW call with a DACL. Windows ACLs do not exist on the host's file systems, so
// only simulated machines keep them (per object, readable by tests through AppliedDacl); on the host
// and on images the call answers ERROR_NOT_SUPPORTED, as a machine without the function would.

#include <vector>

#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

namespace win {

enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1, SE_REGISTRY_KEY = 4 };

constexpr DWORD OWNER_SECURITY_INFORMATION = 0x1;
constexpr DWORD GROUP_SECURITY_INFORMATION = 0x2;
constexpr DWORD DACL_SECURITY_INFORMATION = 0x4;
constexpr DWORD SACL_SECURITY_INFORMATION = 0x8;
constexpr DWORD PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000;

// Well-known trustees.
inline constexpr const char16_t* SID_EVERYONE = u"S-1-1-0";
inline constexpr const char16_t* SID_LOCAL_SYSTEM = u"S-1-5-18";
inline constexpr const char16_t* SID_ADMINISTRATORS = u"S-1-5-32-544";

// One entry of a DACL in the stand-in's form (the binary ACE layout is not needed by any caller).
struct ACCESS_ENTRY {
  String trusteeSid;
  DWORD accessMask = 0;
  bool allow = true;
};
struct ACL {
  std::vector<ACCESS_ENTRY> entries;
};

// pObjectName: a file path, or a registry key as "MACHINE\...", "USERS\...", "CURRENT_USER\...",
// "CLASSES_ROOT\...". A null pDacl with DACL_SECURITY_INFORMATION gives the object a null DACL
// (open to everyone). Answers ERROR_SUCCESS or an error code.
DWORD SetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType, DWORD SecurityInfo, void* psidOwner,
                            void* psidGroup, const ACL* pDacl, const ACL* pSacl);

}  // namespace win

namespace platform {

// Test view: the DACL last set on the object of the current machine. False when none was set;
// nullDacl tells a null DACL from an empty one.
bool AppliedDacl(win::SE_OBJECT_TYPE type, const String& objectName, win::ACL& dacl, bool& nullDacl);

}  // namespace platform
