#include "scripting/zScriptFuncsQuarantine.h"

#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zScriptServices.h"
#include "pascal/PascalScope.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

Value ClearQuarantineFilterFn(TQvtUserScript&, Call&) {
  ClearQuarantineFilter();
  return Value();
}

// The mask with its path macros expanded, lower-cased; duplicates are kept.
Value AddQuarantineFilterFn(TQvtUserScript&, Call& c) {
  String mask = AnsiLowerCase(ExpandPathMacros(c[0].AsString()));
  AddToDebugLog(u"AddToQuarantineFilter.Add " + mask);
  AddQuarantineFilter(mask);
  return Value();
}

}  // namespace

void AddQuarantineScriptFunctions(TScriptBranchTable& t) {
  t[u"CLEARQUARANTINEFILTER"] = {ClearQuarantineFilterFn};
  t[u"ADDQUARANTINEFILTER"] = {AddQuarantineFilterFn};
}
