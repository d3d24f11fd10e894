#include "scripting/zScriptFuncsUpdate.h"

#include "core/zRunShortfalls.h"
#include "engine/zAutoUpdate.h"
#include "pascal/PascalScope.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

// An update that failed (refused, unsigned, a bad signature, a damaged file, a stall, a proxy's
// refusal, names that would leave their folder) did not install what the script asked for: the
// run's exit code counts it, as a failed download.
bool Launch(TQvtUserScript& h, const String& AURL, Byte AMode, const String& AProxy,
            const String& AUser, const String& APass) {
  bool ok = RunAVUpdate(AURL, AMode, AProxy, AUser, APass);
  h.AddToLog(ok ? u"$QVT0048  $QVT1102" : u"$QVT0048 $QVT0936");
  if (!ok) NoteNotWritten();
  return ok;
}

Value ExecuteAVUpdateFn(TQvtUserScript& h, Call&) {
  h.AddToLog(u"$QVT0276");
  return Value(Launch(h, u"", 0, u"", u"", u""));
}

Value ExecuteAVUpdateExFn(TQvtUserScript& h, Call& c) {
  String url = Trim(c[0].AsString());
  if (!url.empty() && !EndsStr(u"/", url) && !EndsStr(u"\\", url)) url += u"/";
  const Byte mode = static_cast<Byte>(c[1].AsInteger() & 0xFF);
  const String proxy = c[2].AsString(), user = c[3].AsString(), pass = c[4].AsString();
  h.AddToLog(u"$QVT0275");
  // The connection line names the proxy and the login, never the password.
  h.AddToLog(u"$QVT0696:" + FormatConnectionModeText(mode, proxy, user));
  return Value(Launch(h, url, mode, proxy, user, pass));
}

}  // namespace

void AddUpdateScriptFunctions(TScriptBranchTable& t) {
  t[u"EXECUTEAVUPDATE"] = {ExecuteAVUpdateFn};
  t[u"EXECUTEAVUPDATEEX"] = {ExecuteAVUpdateExFn};
}
