#include "scripting/zScriptFuncsKeylogger.h"

#include "core/zRedirectors.h"
#include "engine/zKeyloggerSearch.h"
#include "pascal/PascalScope.h"
#include "scripting/zQvtUserScript.h"

namespace {

pascal::Value SearchKeyloggerFn(TQvtUserScript&, pascal::Call&) {
  TRedirectorsModeGuard mode;  // restored also after an exception
  SearchKeylogger();
  return pascal::Value();
}

}  // namespace

void AddKeyloggerScriptFunctions(TScriptBranchTable& t) {
  t[u"SEARCHKEYLOGGER"] = {SearchKeyloggerFn};  // the stop request ends the run first
}
