#include "scripting/zScriptFuncsBootClean.h"

#include "core/zEngineContext.h"
#include "core/zPathMacros.h"
#include "core/zRunShortfalls.h"
#include "core/zSharedFunctions.h"
#include "engine/zQVTDriverBC.h"
#include "pascal/PascalScope.h"
#include "pascal/PascalValue.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

String Arg(Call& c, size_t i = 0) { return c[i].AsString(); }

// A command line or an odd path form turned into a plain file path.
String CleanFileName(const String& AName) {
  return CmdLineToFile(NormalizeFileName(ExpandPathMacros(AName)));
}

TQVTDriverBC* Driver() { return EngineContext().DriverBC.get(); }

// A status of the driver routines: a Windows error in decimal, an NT status in hex.
String StatusText(Cardinal AStatus) {
  return AStatus >= 0xC0000000u ? u"0x" + IntToHex(Int64(AStatus), 8) : IntToStr(Int64(AStatus));
}

Value DeleteFileFn(TQvtUserScript& h, Call& c) {
  TStringList& files = h.Run().BC_Files;
  const String f = CleanFileName(Arg(c));
  if (files.IndexOf(f) < 0) files.Add(f);
  return Value(true);
}

Value QrFileFn(TQvtUserScript& h, Call& c) {
  h.Run().BC_QrFiles.Add(CleanFileName(Arg(c)));
  return Value(true);
}

Value CopyFileFn(TQvtUserScript& h, Call& c) {
  const String from = NormalizeFileName(ExpandPathMacros(Arg(c, 0)));
  const String to = NormalizeFileName(ExpandPathMacros(Arg(c, 1)));
  h.BC_CpFiles.Add(CmdLineToFile(from + u"||" + to));
  return Value(true);
}

Value DeleteRegFn(TQvtUserScript& h, Call& c) {
  h.Run().BC_Keys.Add(Trim(Arg(c)));
  return Value(true);
}

Value DeleteSvcRegFn(TQvtUserScript& h, Call& c) {
  h.BC_SvcReg.Add(Arg(c));
  return Value(true);
}

Value DeleteSvcFn(TQvtUserScript& h, Call& c) {
  h.Run().BC_Svc.Add(Arg(c));
  return Value(true);
}

Value QrSvcFn(TQvtUserScript& h, Call& c) {
  h.Run().BC_QrSvc.Add(Arg(c));
  return Value(true);
}

Value DisableSvcFn(TQvtUserScript& h, Call& c) {
  h.BC_DisableSvc.Add(Arg(c));
  return Value(true);
}

Value LogFileFn(TQvtUserScript& h, Call& c) {
  h.BC_log = Arg(c);
  return Value(true);
}

void ImportDeleted(TQvtUserScript& h) {
  TStringList& files = h.Run().BC_Files;
  for (const String& f : h.DeletedFilesList())
    if (files.IndexOf(f) < 0) files.Add(f);
}

void ImportQuarantined(TQvtUserScript& h) {
  TStringList& files = h.Run().BC_QrFiles;
  for (const String& f : h.QrFilesList())
    if (files.IndexOf(f) < 0) files.Add(f);
}

Value ImportDeletedListFn(TQvtUserScript& h, Call&) {
  ImportDeleted(h);
  return Value(true);
}

Value ImportQuarantineListFn(TQvtUserScript& h, Call&) {
  ImportQuarantined(h);
  return Value(true);
}

Value ImportAllFn(TQvtUserScript& h, Call&) {
  ImportDeleted(h);
  ImportQuarantined(h);
  return Value(true);
}

Value ClearFn(TQvtUserScript& h, Call&) {
  TQvtScriptRun& r = h.Run();
  r.BC_Files.Clear();
  r.BC_Keys.Clear();
  r.BC_Svc.Clear();
  r.BC_QrFiles.Clear();
  r.BC_QrSvc.Clear();
  h.BC_SvcReg.Clear();
  h.BC_DisableSvc.Clear();
  h.BC_CpFiles.Clear();
  h.BC_log.clear();
  return Value(true);
}

// The driver and its job, written anew; a part the machine refused (a read-only disk or hive)
// leaves no job that would run, and is said.
bool Install(TQvtUserScript& h, TQVTDriverBC& d) {
  const TRefusalWatch watch;
  d.UnInstallDriver();
  TQvtScriptRun& r = h.Run();
  const bool installed =
      d.InstallDriver(r.BC_Files, r.BC_Keys, h.BC_SvcReg, r.BC_Svc, h.BC_DisableSvc, r.BC_QrFiles,
                      r.BC_QrSvc, h.BC_CpFiles, h.BC_log);
  return !SayIfRefused(watch, u"$QVT7225") && installed;
}

Value ActivateFn(TQvtUserScript& h, Call&) {
  TQVTDriverBC* d = Driver();
  return Value(d ? Install(h, *d) : false);
}

// The job is written, carried out at once by the loaded driver and the driver removed again:
// true only when all three happened. A job not carried out now and a driver that stays registered
// (it would run again at the next start) are said.
Value ExecuteFn(TQvtUserScript& h, Call&) {
  TQVTDriverBC* d = Driver();
  if (!d) return Value(false);
  const bool installed = Install(h, *d);
  // Without its job the driver is not started (the install said why).
  const bool loaded = installed && d->LoadDriver();
  if (installed && !loaded) h.AddToLog(u"$QVT2655 (" + StatusText(d->LastStatus) + u")");
  const bool removed = d->UnInstallDriver();
  if (!removed) h.AddToLog(u"$QVT2656 (" + StatusText(d->LastStatus) + u")");
  return Value(installed && loaded && removed);
}

Value DeActivateFn(TQvtUserScript&, Call&) {
  TQVTDriverBC* d = Driver();
  return Value(d ? d->UnInstallDriver() : false);
}

}  // namespace

void AddBootCleanScriptFunctions(TScriptBranchTable& t) {
  t[u"BC_ACTIVATE"] = {ActivateFn};
  t[u"BC_DEACTIVATE"] = {DeActivateFn};
  t[u"BC_EXECUTE"] = {ExecuteFn};
  t[u"BC_CLEAR"] = {ClearFn};
  t[u"BC_IMPORTDELETEDLIST"] = {ImportDeletedListFn};
  t[u"BC_IMPORTQUARANTINELIST"] = {ImportQuarantineListFn};
  t[u"BC_IMPORTALL"] = {ImportAllFn};
  t[u"BC_LOGFILE"] = {LogFileFn};
  t[u"BC_QRFILE"] = {QrFileFn};
  t[u"BC_DELETEFILE"] = {DeleteFileFn};
  t[u"BC_COPYFILE"] = {CopyFileFn};
  t[u"BC_DELETEREG"] = {DeleteRegFn};
  t[u"BC_DELETESVCREG"] = {DeleteSvcRegFn};
  t[u"BC_QRSVC"] = {QrSvcFn};
  t[u"BC_DELETESVC"] = {DeleteSvcFn};
  t[u"BC_DISABLESVC"] = {DisableSvcFn};
}
