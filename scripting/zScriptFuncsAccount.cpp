#include "scripting/zScriptFuncsAccount.h"

#include "pascal/PascalScope.h"
#include "platform/WinSys.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

Value GetUserNameFn(TQvtUserScript&, Call&) {
  char16_t buf[260];
  win::DWORD n = 260;
  if (!win::GetUserNameW(buf, &n)) return Value(String());
  // the count includes the terminating zero
  return Value(String(buf));
}

Value GetOSVersionFn(TQvtUserScript&, Call& c) {
  win::OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!win::GetVersionExW(&info)) return Value(false);
  c[0] = Value(uint32_t(info.dwMajorVersion));
  c[1] = Value(uint32_t(info.dwMinorVersion));
  c[2] = Value(uint32_t(info.dwBuildNumber));
  c[3] = Value(uint32_t(info.dwPlatformId));
  return Value(true);
}

}  // namespace

void AddAccountScriptFunctions(TScriptBranchTable& t) {
  t[u"GETUSERNAME"] = {GetUserNameFn};
  t[u"GETOSVERSION"] = {GetOSVersionFn};
}
