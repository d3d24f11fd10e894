#pragma once
// What core and the engine need of the script host and the repair wizard. The script host and the
// wizard live in the scripting layer, above this one: they implement these interfaces and register
// them at start (SetMainScriptHost, SetWizardRunner); until then the callers take their "nothing
// there" path. Also the process-wide lists that the script functions fill and core reads.

#include <cstdint>
#include <functional>

#include "core/zLogSystem.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

// Operations of the protection callback of the script host.
enum TFileProtectOperation : uint32_t { fpoCheck = 1, fpoProtectedDelete = 2 };
using TFileProtectOperations = uint32_t;  // a set of TFileProtectOperation bits
using TOnProtectFileOperation =
    std::function<bool(const String& AFileName, TFileProtectOperations AOps)>;

// The engine thread's main script host as core sees it.
class TScriptHostLink {
 public:
  virtual ~TScriptHostLink() = default;
  // Setup option AutoResetACL: the ACL-reset flag the file-deleting script functions pass on.
  virtual bool AutoResetACL() const = 0;
  // Runs AScript with AFileName as the file being treated (only checks it when ACheckNoRun).
  virtual bool ExecuteScript(const String& AFileName, const String& AScript,
                             const String& AScriptName, bool ACheckNoRun) = 0;
  // Deletes the class "CLSID\{ACLSID}" and its registrations; ACLSID without braces.
  virtual bool DelCLSID(const String& ACLSID) = 0;
  // The protection callback: [fpoCheck] answers whether the file may be touched, with
  // [fpoProtectedDelete] deletes it and answers that deletion's result.
  virtual bool ProtectFileOperation(const String& AFileName, TFileProtectOperations AOps) = 0;
};

// The troubleshooting wizard's batch run.
class TWizardRunner {
 public:
  virtual ~TWizardRunner() = default;
  // Runs every script of the wizard database AName (".qvt" in the database folder); ACheckID -1
  // for all. Answers the number of problems found, -1 when the database cannot be used.
  virtual Integer ExecuteWizard(const String& AName, Integer ACheckLevel, Integer AFixLevel,
                                Integer ACheckID, bool AUseBackup, const TGUILink& AGUILink,
                                const TSetupLink& ASetupLink) = 0;
};

// The calling thread's main script host (not owned); nullptr until the scripting layer sets it.
TScriptHostLink* MainScriptHost();
void SetMainScriptHost(TScriptHostLink* AHost);
// The wizard runner (not owned); nullptr until set.
TWizardRunner* WizardRunner();
void SetWizardRunner(TWizardRunner* ARunner);
// The automatic quarantine of collector groups by section tags ("-ALL-" for every section), which
// the shell offers for the script function ExecuteAutoQuarantine. Unset: nothing runs, false.
using TAutoQuarantineRunner = std::function<bool(const String& ASections)>;
void SetAutoQuarantineRunner(TAutoQuarantineRunner ARunner);
bool HasAutoQuarantineRunner();
bool RunAutoQuarantineSections(const String& ASections);

// The archive of a quarantine store ("Quarantine" or "Infected"; the records of its newest day)
// with the info files named in AQrInfoFiles (";" between names), which the shell offers for the
// archive script functions; the password is the shell's setting. Unset: nothing is written, false.
using TQuarantineArchiver = std::function<bool(const String& AStore, const String& AArchiveName,
                                               const String& AQrInfoFiles)>;
void SetQuarantineArchiver(TQuarantineArchiver AArchiver);
bool HasQuarantineArchiver();
bool ArchiveQuarantineStore(const String& AStore, const String& AArchiveName,
                            const String& AQrInfoFiles);

// Process-wide lists filled by script functions.
// Quarantine filter list: lower-cased names and masks of files that are never quarantined.
TStringList& QuarantineFilterList();
// Adds an entry (already expanded for path macros by the caller); it is stored lower-cased.
void AddQuarantineFilter(const String& AEntry);
void ClearQuarantineFilter();
// ITEM lines of AddFileInfoToXML, written as ScriptFiles by the system-check report.
TStringList& ScriptFileInfoList();
// Lines of AddDataToXML, written after ScriptFiles.
TStringList& ScriptDataList();
