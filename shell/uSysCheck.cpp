/*
 * Turns the ticks of the system-check form into a comma-separated section list and an option byte,
 * then hands both to the report builder with the target file name. RunSysCheck uses the installed
 * runner when there is one and CreateSysCheckReport otherwise, and borrows the thread's progress
 * handler so that the form's bar follows the work. mbStartClick wraps that run with the file
 * question before it and the opening of the report after it. The runner and the dialog service are
 * process-wide slots; ShowSysCheckDialog answers false until a dialog service has been set.
 */
#include "shell/uSysCheck.h"

#include <memory>

#include "core/zEngineContext.h"
#include "core/zGUIShared.h"
#include "core/zMsgDlg.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zSysCheck.h"

namespace {

// A function-local static is built on the first call, so the setter also works while other files'
// static objects are still being constructed.
TSysCheckRunner& Runner() {
  static TSysCheckRunner r;
  return r;
}

TSysCheckDialogService& DialogService() {
  static TSysCheckDialogService s;
  return s;
}

void Box(TCheckBoxState& ABox, const char16_t* ACaption, bool AChecked) {
  ABox.Caption = ACaption;
  ABox.Checked = AChecked;
}

}  // namespace

TSysCheck::TSysCheck() {
  // One row per box with its caption key and starting tick. cbShare, cbNetDiag, cbBITS, cbInstPrg
  // and cbZipArchive start off, the others on. A box that is missing here would keep the state its
  // own type starts with.
  const struct {
    TCheckBoxState* box;
    const char16_t* caption;
    bool checked;
  } boxes[] = {{&cbProcess, u"$QVT0287", true},       {&cbProcessLib, u"$QVT0075", true},
               {&cbService, u"$QVT1002", true},       {&cbKernelModules, u"$QVT0430", true},
               {&cbAutorun, u"$QVT0038", true},       {&cbSPI, u"$QVT0464", true},
               {&cbOpenPorts, u"$QVT0785", true},     {&cbIEExt, u"$QVT0431", true},
               {&cbExplorerExt, u"$QVT0434", true},   {&cbPrintExt, u"$QVT0436", true},
               {&cbTaskScheduler, u"$QVT0261", true}, {&cbHosts, u"$QVT0270", true},
               {&cbProtocols, u"$QVT0872", true},     {&cbDPF, u"$QVT6780", true},
               {&cbCPL, u"$QVT0067", true},           {&cbAS, u"$QVT0800", true},
               {&cbExtCheck, u"$QVT0901", true},      {&cbShare, u"$QVT0562", false},
               {&cbNetDiag, u"$QVT1813", false},      {&cbBITS, u"$QVT1910", false},
               {&cbInstPrg, u"$QVT1922", false},      {&cbHideGoodFiles, u"$QVT0314", true},
               {&cbAddLastLog, u"$QVT0219", true},    {&cbZipArchive, u"$QVT1023", false},
               {&cbAddScript, u"$QVT0215", true},     {&cbXMLRep, u"$QVT1022", true}};
  for (const auto& b : boxes) Box(*b.box, b.caption, b.checked);
  mbStart.Caption = u"$QVT0882";
  mbStart.Hint = u"$QVT0280";
  mbCancel.Caption = u"$QVT0266";
  ProgressBar.Max = 0;
}

// Returns pointers into this object, so the result must not outlive the dialog. A section that is
// not in this table can never reach the report's list.
std::vector<std::pair<TCheckBoxState*, const char16_t*>> TSysCheck::SectionBoxes() {
  // The report's order, which differs from the form's only in SERVICE.ALL before KRNL_MODULE.
  return {{&cbProcess, u"PROCESS"},
          {&cbProcessLib, u"PROCESSDLL"},
          {&cbKernelModules, u"KRNL_MODULE"},
          {&cbService, u"SERVICE.ALL"},
          {&cbAutorun, u"AUTORUN"},
          {&cbIEExt, u"BHO"},
          {&cbExplorerExt, u"EXPLORER_EXT"},
          {&cbPrintExt, u"PRINT_EXT"},
          {&cbTaskScheduler, u"TASK_SCHEDULER"},
          {&cbSPI, u"SPI"},
          {&cbOpenPorts, u"OPEN_PORTS"},
          {&cbDPF, u"DPF"},
          {&cbCPL, u"CPL"},
          {&cbAS, u"ACTIVE_SETUP"},
          {&cbHosts, u"HOSTS"},
          {&cbProtocols, u"PROTOCOLS"},
          {&cbShare, u"NET_SHARES"},
          {&cbBITS, u"BITS"},
          {&cbInstPrg, u"INSTALLED_PRG"},
          {&cbExtCheck, u"EXT_CHECK"},
          {&cbNetDiag, u"NET_DIAG"}};
}

Byte TSysCheck::ReportOptions() const {
  // The script forms are always asked for; the box adds the same bit again.
  Byte o = SYSCHECK_SCRIPT_FORMS;
  // One box sets two bits, so the XML and the HTML output hide the good files together.
  if (cbHideGoodFiles.Checked) o |= SYSCHECK_XML_HIDE_GOOD | SYSCHECK_HTML_HIDE_GOOD;
  if (cbZipArchive.Checked) o |= SYSCHECK_WRITE_ZIP;
  if (cbAddScript.Checked) o |= SYSCHECK_SCRIPT_FORMS;
  if (cbXMLRep.Checked) o |= SYSCHECK_WRITE_XML;
  return o;
}

String TSysCheck::SectionList() const {
  String list;
  // The comma goes before each key except the first. With the starting ticks the list begins
  // "LAST_LOG,PROCESS,PROCESSDLL"; with nothing ticked it stays empty.
  auto add = [&list](const String& AKey) { list += (list.empty() ? u"" : u",") + AKey; };
  if (cbAddLastLog.Checked) add(u"LAST_LOG");
  // SectionBoxes is not const because it hands out changeable pointers; the cast is sound here
  // because the loop only reads Checked.
  for (auto& [box, key] : const_cast<TSysCheck*>(this)->SectionBoxes())
    if (box->Checked) add(key);
  return list;
}

void TSysCheck::SysCheckProgress(Integer AMax, Integer ACurrent) {
  ProgressBar.Max = AMax;
  ProgressBar.Position = ACurrent;
  // Pumping after each step lets the view repaint the bar during the run; without a view the
  // function is empty and skipped.
  if (ProcessMessages) ProcessMessages();
}

bool TSysCheck::RunSysCheck(const String& AFileName) {
  // Both values are taken before the run starts, so ticks changed while messages are pumped do not
  // affect this report.
  const Byte options = ReportOptions();
  const String sections = SectionList();
  TzProgress* progress = ThreadProgress();
  TProgressEvent saved;
  if (progress) {
    progress->SetMax(0);
    progress->SetCurrent(0);
    saved = progress->OnProgress;
    // The handler captures this dialog, so it must be gone from the progress object before the
    // dialog is freed.
    progress->OnProgress = [this](Integer AMax, Integer ACurr) { SysCheckProgress(AMax, ACurr); };
  }
  // Puts the earlier handler back on each way out, including an exception from the report. It
  // refers to saved, which is declared before it and is therefore destroyed after it. A null
  // progress object makes it do nothing.
  struct TRestore {
    TzProgress* p;
    TProgressEvent& h;
    ~TRestore() {
      if (p) p->OnProgress = h;
    }
  } restore{progress, saved};
  if (Runner()) return Runner()(AFileName, sections, options, FSetupLink, FGUILink);
  return CreateSysCheckReport(AFileName, sections, options, FSetupLink, FGUILink);
}

bool TSysCheck::mbStartClick() {
  const String name = ExecuteFileSaveDialog(u"$QVT1027", u"$QVT0015", u"qvt_sysinfo.htm", u"htm");
  // An empty name means the file question was cancelled; nothing has been changed yet.
  if (name.empty()) return false;
  // The report lands where the user chose, or the window says why not.
  try {
    RunSysCheck(name);
  } catch (const Exception& e) {
    ProgressBar.Position = 0;
    SayFileNotWritten(name, e.Message);
    return false;
  }
  // The bar is back at 0 on the screen before the question about opening the file.
  ProgressBar.Position = 0;
  if (ProcessMessages) ProcessMessages();
  if (OpenReport)
    OpenReport(name);
  else
    ShellOpenFile(name, true);
  return true;
}

void SetSysCheckRunner(TSysCheckRunner ARunner) { Runner() = std::move(ARunner); }

void SetSysCheckDialogService(TSysCheckDialogService AService) {
  DialogService() = std::move(AService);
}

bool ShowSysCheckDialog(const TGUILink& AGUILink, const TSetupLink& ASetupLink) {
  auto dialog = std::make_unique<TSysCheck>();
  dialog->FGUILink = AGUILink;
  dialog->FSetupLink = ASetupLink;
  // Without a view there is no one to show the form, so the answer is the same as for a dialog not
  // closed with OK.
  if (!DialogService()) return false;
  return DialogService()(*dialog);
}

bool HasSysCheckDialogService() { return bool(DialogService()); }
