/*
 * Registers SETBACKUPSCRIPTS, which hands its three string arguments to the host's backup engine
 * and, when the host has no engine, does nothing; the script gets no value back.
 */
#include "scripting/zScriptFuncsBackup.h"

#include "core/zBackupEngine.h"
#include "pascal/PascalScope.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

Value SetBackupScriptsFn(TQvtUserScript& h, Call& c) {
  if (h.BackupEngine) h.BackupEngine->AddScripts(c[0].AsString(), c[1].AsString(), c[2].AsString());
  return Value();
}

}  // namespace

void AddBackupScriptFunctions(TScriptBranchTable& t) {
  t[u"SETBACKUPSCRIPTS"] = {SetBackupScriptsFn};
}
