#include "scripting/zScriptFuncsSysCheck.h"

#include "core/zLogSystem.h"
#include "core/zSharedFunctions.h"
#include "investigation/zSysCheck.h"
#include "pascal/PascalScope.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

void Run(TQvtUserScript& AHost, const String& AFileName, Cardinal AMask, bool AScanAllSvc,
         Word AOptions) {
  AHost.AddToLog(u"$QVT0191");
  ForceFileFolder(AFileName);
  std::vector<String> written;
  ExecuteSysCheckScript(AFileName, AMask, AScanAllSvc, AOptions, AHost.SetupLink, AHost.GUILink,
                        &written);
  // Where the report went is said where the user sees it, also when the log goes nowhere.
  if (!written.empty()) {
    String files;
    for (const String& f : written) AppendWithSeparator(files, DisplayFileName(f), u", ");
    AHost.AddToLog(u"$QVT7508 " + files);
    TellTerminal(u"$QVT7508 " + files);
  }
  AHost.AddToLog(u"$QVT0323");
}

// The report is the script's own output: a path of this computer ("/tmp/r.htm") is that file on
// every machine, its folder made when missing.
Value ExecuteSysCheckFn(TQvtUserScript& AHost, Call& c) {
  Run(AHost, UserFileName(c[0].AsString()), 0xFFFFFFFFu, false, 1);
  return Value();
}

Value ExecuteSysCheckExFn(TQvtUserScript& AHost, Call& c) {
  Run(AHost, UserFileName(c[0].AsString()), Cardinal(c[1].AsInteger()), c[2].AsBoolean(),
      Word(c[3].AsInteger()));
  return Value();
}

}  // namespace

void AddSysCheckScriptFunctions(TScriptBranchTable& t) {
  // General functions: pending messages first, then the stop test; failures are logged.
  t[u"EXECUTESYSCHECK"] = {ExecuteSysCheckFn, TStopTest::PumpThenTest, true};
  t[u"EXECUTESYSCHECKEX"] = {ExecuteSysCheckExFn, TStopTest::PumpThenTest, true};
}
