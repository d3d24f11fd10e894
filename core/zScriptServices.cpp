/*
 * Holds the links through which core reaches the script host, the wizard and the shell's
 * quarantine routines, and the lists that script functions fill. A setter registers a link; until
 * then the getters answer nullptr and the run and archive calls false. The function objects and
 * lists are local statics built on first use, so they exist even for a caller that runs during
 * static initialisation.
 */
#include "core/zScriptServices.h"

#include "rtl/SysUtils.h"

namespace {
// One pointer per thread: a host set on one thread stays nullptr on the others.
thread_local TScriptHostLink* g_mainHost = nullptr;
TWizardRunner* g_wizard = nullptr;
}  // namespace

TScriptHostLink* MainScriptHost() { return g_mainHost; }
void SetMainScriptHost(TScriptHostLink* AHost) { g_mainHost = AHost; }
TWizardRunner* WizardRunner() { return g_wizard; }
void SetWizardRunner(TWizardRunner* ARunner) { g_wizard = ARunner; }

namespace {
TAutoQuarantineRunner& AutoQuarantineRunner() {
  static TAutoQuarantineRunner runner;
  return runner;
}
}  // namespace

void SetAutoQuarantineRunner(TAutoQuarantineRunner ARunner) {
  AutoQuarantineRunner() = std::move(ARunner);
}
bool HasAutoQuarantineRunner() { return bool(AutoQuarantineRunner()); }
bool RunAutoQuarantineSections(const String& ASections) {
  // Calling an empty std::function throws std::bad_function_call, hence the test first.
  return AutoQuarantineRunner() ? AutoQuarantineRunner()(ASections) : false;
}

namespace {
TQuarantineArchiver& QuarantineArchiver() {
  static TQuarantineArchiver archiver;
  return archiver;
}
}  // namespace

void SetQuarantineArchiver(TQuarantineArchiver AArchiver) {
  QuarantineArchiver() = std::move(AArchiver);
}
bool HasQuarantineArchiver() { return bool(QuarantineArchiver()); }
bool ArchiveQuarantineStore(const String& AStore, const String& AArchiveName,
                            const String& AQrInfoFiles) {
  return QuarantineArchiver() ? QuarantineArchiver()(AStore, AArchiveName, AQrInfoFiles) : false;
}

TStringList& QuarantineFilterList() {
  static TStringList list;
  return list;
}

void AddQuarantineFilter(const String& AEntry) {
  QuarantineFilterList().Add(AnsiLowerCase(AEntry));
}
void ClearQuarantineFilter() { QuarantineFilterList().Clear(); }

TStringList& ScriptFileInfoList() {
  static TStringList list;
  return list;
}

TStringList& ScriptDataList() {
  static TStringList list;
  return list;
}
