/*
 * Lets a script start two system checks and a wizard. Each function holds a guard object until it
 * returns, so a change of the redirectors mode during the run does not outlast the call, even when
 * an exception ends it.
 */
#include "scripting/zScriptFuncsBatch.h"

#include "core/zRedirectors.h"
#include "pascal/PascalScope.h"
#include "scripting/zQvtUserScript.h"
#include "scripting/zSysCheckRunners.h"
#include "scripting/zWizard.h"

using pascal::Call;
using pascal::Value;

namespace {

Value ExecuteSysChkEVFn(TQvtUserScript&, Call&) {
  TRedirectorsModeGuard mode;
  ExecuteSysChkEV(TGUILink());
  return Value();
}

Value ExecuteSysChkIPUFn(TQvtUserScript&, Call&) {
  TRedirectorsModeGuard mode;
  ExecuteSysChkIPU(TGUILink());
  return Value();
}

Value ExecuteWizardFn(TQvtUserScript& h, Call& c) {
  TRedirectorsModeGuard mode;
  // The fifth argument is optional: a script that passes four gets -1 as the check id.
  const Integer checkId = c.Count() > 4 ? Integer(c[4].AsInteger()) : -1;
  return Value(
      Int64(ExecuteWizard(c[0].AsString(), Integer(c[1].AsInteger()), Integer(c[2].AsInteger()),
                          h.GUILink, h.SetupLink, c[3].AsBoolean(), checkId)));
}

}  // namespace

void AddBatchScriptFunctions(TScriptBranchTable& t) {
  t[u"EXECUTESYSCHKEV"] = {ExecuteSysChkEVFn};
  t[u"EXECUTESYSCHKIPU"] = {ExecuteSysChkIPUFn};
  t[u"EXECUTEWIZARD"] = {ExecuteWizardFn};
}
