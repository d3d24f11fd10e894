/*
 * Both classes work the same way: the constructor remembers the registered service and takes its
 * place, the overridden calls that act append their arguments to a vector, and the destructor puts
 * the remembered service back. Return values come from public fields the test may change at any
 * time, except that DelCLSID answers true. Recorders of one kind may be nested, provided they are
 * destroyed in reverse order of creation, since each restores what it found.
 */
#pragma once
// Recording stand-ins of the script host and the wizard runner (core/zScriptServices.h) for tests
// of the layers below the scripting layer: every call is kept with its arguments, answers are set
// by the test. Registers itself while it lives.

#include <vector>

#include "core/zScriptServices.h"

namespace testsupport {

class RecordingScriptHost : public TScriptHostLink {
 public:
  struct Run {
    String FileName, Script, ScriptName;
    bool CheckNoRun = false;
  };
  struct ProtectCall {
    String FileName;
    TFileProtectOperations Ops = 0;
  };

  // The earlier host is read in the initializer list, before the body replaces it; afterwards
  // MainScriptHost() would yield this object itself.
  RecordingScriptHost() : previous_(MainScriptHost()) { SetMainScriptHost(this); }
  ~RecordingScriptHost() override { SetMainScriptHost(previous_); }
  RecordingScriptHost(const RecordingScriptHost&) = delete;
  RecordingScriptHost& operator=(const RecordingScriptHost&) = delete;

  bool AutoResetACL() const override { return autoResetACL; }
  bool ExecuteScript(const String& AFileName, const String& AScript, const String& AScriptName,
                     bool ACheckNoRun) override {
    runs.push_back({AFileName, AScript, AScriptName, ACheckNoRun});
    // The run is already in runs when the callback gets it, and executeAnswer is read afterwards,
    // so the callback can still set the answer to this same call.
    if (onExecute) onExecute(runs.back());
    return executeAnswer;
  }
  bool DelCLSID(const String& ACLSID) override {
    delCLSIDs.push_back(ACLSID);
    return true;
  }
  bool ProtectFileOperation(const String& AFileName, TFileProtectOperations AOps) override {
    protectCalls.push_back({AFileName, AOps});
    return protectAnswer;
  }

  bool autoResetACL = true;
  bool executeAnswer = true;
  bool protectAnswer = true;
  std::function<void(const Run&)> onExecute;  // called while the script "runs"
  std::vector<Run> runs;
  std::vector<String> delCLSIDs;
  std::vector<ProtectCall> protectCalls;

 private:
  TScriptHostLink* previous_;
};

class RecordingWizardRunner : public TWizardRunner {
 public:
  struct Call {
    String Name;
    Integer CheckLevel = 0, FixLevel = 0, CheckID = 0;
    bool UseBackup = false;
  };
  RecordingWizardRunner() : previous_(WizardRunner()) { SetWizardRunner(this); }
  ~RecordingWizardRunner() override { SetWizardRunner(previous_); }
  RecordingWizardRunner(const RecordingWizardRunner&) = delete;
  RecordingWizardRunner& operator=(const RecordingWizardRunner&) = delete;

  // The two link arguments stay unnamed and are not recorded.
  Integer ExecuteWizard(const String& AName, Integer ACheckLevel, Integer AFixLevel, Integer ACheckID,
                        bool AUseBackup, const TGUILink&, const TSetupLink&) override {
    calls.push_back({AName, ACheckLevel, AFixLevel, ACheckID, AUseBackup});
    return answer;
  }

  Integer answer = 0;
  std::vector<Call> calls;

 private:
  TWizardRunner* previous_;
};

}  // namespace testsupport
