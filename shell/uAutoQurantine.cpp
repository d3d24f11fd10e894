/*
 * Runs the collectors of the chosen sections one after another and has each quarantine all it
 * found. RunAutoQuarantine walks a fixed table, tests each tag against the requested list and
 * passes the matches to RunSection, which picks the collector or calls a replacement runner. The
 * dialog class turns its ticked boxes into tags and calls RunAutoQuarantine once per tag, so both
 * ways share the same code. The dialog service and the runner are process-wide and stay set until
 * they are replaced.
 */
#include "shell/uAutoQurantine.h"

#include <memory>

#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zNativeAPI.h"
#include "core/zTranslateDB.h"
#include "investigation/zInvActiveSetup.h"
#include "investigation/zInvAutorun.h"
#include "investigation/zInvBHO.h"
#include "investigation/zInvBITSJob.h"
#include "investigation/zInvCPL.h"
#include "investigation/zInvDPF.h"
#include "investigation/zInvExplorerExt.h"
#include "investigation/zInvKernelObjects.h"
#include "investigation/zInvLSPNameSpace.h"
#include "investigation/zInvLSPProtocol.h"
#include "investigation/zInvOpenPorts.h"
#include "investigation/zInvPrintExt.h"
#include "investigation/zInvProtocols.h"
#include "investigation/zInvService.h"
#include "investigation/zInvTaskScheduler.h"
#include "platform/PathMap.h"
#include "rtl/SysUtils.h"
#include "shell/uProcessView.h"

namespace {

TAutoQurantineService& Service() {
  static TAutoQurantineService s;
  return s;
}

TAutoQuarantineSectionRunner& Runner() {
  static TAutoQuarantineSectionRunner r;
  return r;
}

// T needs a default constructor, Refresh and AddAllToQurantine taking a String. The inner block
// ends the resolve scope as soon as Refresh is done, before quarantining starts. If either call
// throws, the collector is still freed and the exception goes on to the caller.
template <typename T>
void RunCollector() {
  auto c = std::make_unique<T>();
  {
    platform::ResolveScope resolveOnce(platform::ResolveExtent::Run);
    c->Refresh();
  }
  c->AddAllToQurantine(String());
}

// The sections in the order they are handled: tag, debug line.
struct TSection {
  const char16_t* Tag;
  const char16_t* Debug;
  // True for sections that are skipped when IsWinNT() is false.
  bool NTOnly;
};
// The table decides the order within one call, not the caller's list: "BHO,PROCESS" still handles
// PROCESS first. A new section needs a row here, a branch in RunSection and, to be offered in the
// dialog, an entry in SelectedTags.
const TSection kSections[] = {
    {u"PROCESS", u"AutoQurantine Process", false},
    {u"KRNL_MODULE", u"AutoQurantine KernelObjects", true},
    {u"SERVICE", u"AutoQurantine Service", true},
    {u"AUTORUN", u"AutoQurantine Autorun", false},
    {u"BHO", u"AutoQurantine BHO", false},
    {u"EXPLORER_EXT", u"AutoQurantine ExplorerExt", false},
    {u"PRINT_EXT", u"AutoQurantine PrintExt", false},
    {u"TASK_SCHEDULER", u"AutoQurantine TaskScheduler", false},
    {u"OPEN_PORTS", u"AutoQurantine OpenPort", false},
    {u"PROTOCOLS", u"AutoQurantine Protocols", false},
    {u"DPF", u"AutoQurantine DPF", false},
    {u"CPL", u"AutoQurantine CPL", false},
    {u"SPI", u"AutoQurantine SPI (NameSpace)", false},
    {u"ACTIVE_SETUP", u"AutoQurantine ActiveSetup", false},
    {u"BITS", u"AutoQurantine BITS", false},
};

// A runner that is set replaces the collectors completely and receives the table's tag, thus
// "SERVICE" and not "SERVICE.ALL". Without one, a tag that matches no branch does nothing and
// raises no error.
void RunSection(const String& ATag) {
  if (Runner()) {
    Runner()(ATag);
    return;
  }
  if (ATag == u"PROCESS") {
    auto pv = std::make_unique<TProcessView>();
    pv->CreateProcessList();
    pv->AddAllToQurantine();
  } else if (ATag == u"KRNL_MODULE") {
    RunCollector<TKernelObjectsInvestigate>();
  } else if (ATag == u"SERVICE") {
    RunCollector<TServiceInvestigate>();
  } else if (ATag == u"AUTORUN") {
    RunCollector<TAutorunInvestigate>();
  } else if (ATag == u"BHO") {
    RunCollector<TBHOInvestigate>();
  } else if (ATag == u"EXPLORER_EXT") {
    RunCollector<TExplorerExtInvestigate>();
  } else if (ATag == u"PRINT_EXT") {
    RunCollector<TPrintExtInvestigate>();
  } else if (ATag == u"TASK_SCHEDULER") {
    RunCollector<TTaskSchedulerInvestigate>();
  } else if (ATag == u"OPEN_PORTS") {
    RunCollector<TOpenPortsInvestigate>();
  } else if (ATag == u"PROTOCOLS") {
    RunCollector<TProtocolsInvestigate>();
  } else if (ATag == u"DPF") {
    RunCollector<TDPFInvestigate>();
  } else if (ATag == u"CPL") {
    RunCollector<TCPLInvestigate>();
  } else if (ATag == u"SPI") {
    RunCollector<TLSPNameSpaceInvestigate>();
    AddToDebugLog(u"AutoQurantine SPI (Protocol)");
    RunCollector<TLSPProtocolInvestigate>();
  } else if (ATag == u"ACTIVE_SETUP") {
    RunCollector<TActiveSetupInvestigate>();
  } else if (ATag == u"BITS") {
    RunCollector<TBitsJobInvestigate>();
  }
}

// The added comma lets the last entry match and keeps a tag from matching the start of a longer
// one: "SERVICE," is not found in "SERVICE.ALL,BHO,", but "BHO," is. "-ALL-" counts only as the
// whole list. No space may stand before a comma, since "BHO ,CPL" does not select BHO; one after
// it does no harm.
bool Selected(const String& AList, const String& ATag) {
  if (AList == u"-ALL-") return true;
  // A plain substring test of the tag and a comma against the list and a comma.
  return (AList + u",").find(ATag + u",") != String::npos;
}

}  // namespace

void SetAutoQuarantineSectionRunner(TAutoQuarantineSectionRunner ARunner) {
  Runner() = std::move(ARunner);
}
void SetAutoQurantineService(TAutoQurantineService AService) { Service() = std::move(AService); }

// The list is trimmed and put in upper case because the tags are compared exactly, so " bho,cpl"
// selects two sections. Entries that match no tag are ignored, and an empty list runs nothing.
bool RunAutoQuarantine(const String& ASections) {
  AddToDebugLog(u"AutoQurantine 0");
  String list = UpperCase(Trim(ASections));
  Integer sections = 13;
  if (list != u"-ALL-") {
    sections = 1;
    // One entry more than there are commas: "BHO,CPL" counts as 2 and adds 200 to the progress
    // maximum, 100 for each section.
    for (char16_t c : list)
      if (c == u',') sections++;
  }
  TzProgress* progress = ThreadProgress();
  if (progress) progress->AddProgressMax(100 * sections);
  for (const TSection& s : kSections) {
    String tag = s.Tag;
    // The list names this section by one of two tags, neither of which equals the table's tag.
    // Either one selects it, and giving both still runs it once.
    bool on = tag == u"SERVICE"
                  ? Selected(list, u"SERVICE.ACTIVE") || Selected(list, u"SERVICE.ALL")
                  : Selected(list, tag);
    if (!on) continue;
    if (s.NTOnly && !IsWinNT()) continue;
    AddToDebugLog(s.Debug);
    try {
      RunSection(tag);
    } catch (const Exception& e) {
      // One collector's failure does not stop the others.
      AddToDebugLog(u"AutoQurantine error: " + e.Message);
    }
    // Stands after the catch so that a section that failed moves the progress on as well.
    if (progress) progress->ProgressStep(100);
  }
  AddToDebugLog(u"AutoQurantine End");
  return true;
}

TAutoQurantine::TAutoQurantine() {
  gbSections.Caption = u" $QVT0043: ";
  const std::pair<TCheckBoxState*, const char16_t*> captions[] = {{&cbProcess, u"$QVT0287"},
                                                                  {&cbProcessLib, u"$QVT0075"},
                                                                  {&cbService, u"$QVT1002"},
                                                                  {&cbKernelModules, u"$QVT0430"},
                                                                  {&cbAutorun, u"$QVT0038"},
                                                                  {&cbOpenPorts, u"$QVT0785"},
                                                                  {&cbSPI, u"$QVT0464"},
                                                                  {&cbIEExt, u"$QVT0431"},
                                                                  {&cbExplorerExt, u"$QVT0434"},
                                                                  {&cbPrintExt, u"$QVT0436"},
                                                                  {&cbTaskScheduler, u"$QVT0261"},
                                                                  {&cbProtocols, u"$QVT0872"},
                                                                  {&cbDPF, u"$QVT6780"},
                                                                  {&cbCPL, u"$QVT0067"},
                                                                  {&cbAS, u"$QVT0800"},
                                                                  {&cbBITS, u"$QVT1910"}};
  // The pointers lead to this object's own boxes, so the loop sets them directly; every box starts
  // ticked.
  for (const auto& [box, caption] : captions) {
    box->Caption = caption;
    box->Checked = true;
  }
  // The order of these items matters: SelectedTags takes index 1 as SERVICE.ALL.
  cbServiceMode.Items = {u"$QVT1066", u"$QVT0155"};
  cbServiceMode.ItemIndex = 0;
  btnStart.Caption = u"$QVT0882";
  btnStart.Hint = u"$QVT0277";
  btnCancel.Caption = u"$QVT0266";
}

// The pointers refer to members of this dialog and must not be used after it is gone.
std::vector<TCheckBoxState*> TAutoQurantine::CheckBoxes() {
  return {&cbProcess,       &cbProcessLib, &cbService, &cbKernelModules, &cbAutorun,
          &cbOpenPorts,     &cbSPI,        &cbIEExt,   &cbExplorerExt,   &cbPrintExt,
          &cbTaskScheduler, &cbProtocols,  &cbDPF,     &cbCPL,           &cbAS,
          &cbBITS};
}

// Start makes a separate call for each tag, so the order here, not that of kSections, decides what
// runs first in the dialog. Both orders are the same now and have to be kept so by hand.
std::vector<String> TAutoQurantine::SelectedTags() const {
  std::vector<String> tags;
  auto add = [&tags](const TCheckBoxState& b, const String& tag) {
    if (b.Checked) tags.push_back(tag);
  };
  add(cbProcess, u"PROCESS");
  add(cbKernelModules, u"KRNL_MODULE");
  // An index other than 1, including -1 for no choice, gives SERVICE.ACTIVE.
  add(cbService, cbServiceMode.ItemIndex == 1 ? u"SERVICE.ALL" : u"SERVICE.ACTIVE");
  add(cbAutorun, u"AUTORUN");
  add(cbIEExt, u"BHO");
  add(cbExplorerExt, u"EXPLORER_EXT");
  add(cbPrintExt, u"PRINT_EXT");
  add(cbTaskScheduler, u"TASK_SCHEDULER");
  add(cbOpenPorts, u"OPEN_PORTS");
  add(cbProtocols, u"PROTOCOLS");
  add(cbDPF, u"DPF");
  add(cbCPL, u"CPL");
  add(cbSPI, u"SPI");
  add(cbAS, u"ACTIVE_SETUP");
  add(cbBITS, u"BITS");
  return tags;
}

void TAutoQurantine::btnStartClick() {
  AddToDebugLog(u"AutoQurantine 0");
  ProgressBar.Position = 0;
  ProgressBar.Max = 14;
  ProgressBar.Step = 1;
  // The tags are collected once before the first section runs. Ticks changed while
  // ProcessAppMessages handles input therefore do not affect the current run.
  for (const String& tag : SelectedTags()) {
    RunAutoQuarantine(tag);
    ProgressBar.Position += ProgressBar.Step;
    ProcessAppMessages();
  }
  AddToDebugLog(u"AutoQurantine End");
  // Without a shown dialog the run ends silently, with no message box waiting for an answer.
  if (Visible) TranslatedMessageDlg(u"$QVT0358", mtInformation, MsgDlgBit(mbYes), 0);
}

// Without a service ModalResult keeps its initial 0 and the answer is false.
bool ShowAutoQuarantineDialog() {
  auto dlg = std::make_unique<TAutoQurantine>();
  if (Service()) Service()(*dlg);
  return dlg->ModalResult == mrOk;
}

bool HasAutoQurantineService() { return bool(Service()); }
