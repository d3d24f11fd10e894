// The process viewer's reports: the HTML process table (with the modules under each process or in
// a second table of all modules), the HTML module table of one process, the XML fragment, and the
// two save buttons.

#include "core/zGUIShared.h"
#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zProcessHelpers.h"
#include "core/zSharedFunctions.h"
#include "core/zStopSignal.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zSysCheck.h"
#include "rtl/SysUtils.h"
#include "shell/uProcessView.h"

namespace {

// Turns the process and module lists of a TProcessView into HTML and XML report text. The two
// process logs walk a copy of FProcessList and, when modules are wanted, call CreateModuleList for
// each process and read FModulesList before the next process replaces it. The UniqueModule methods
// merge those lists into one record per file, whose Prim collects the processes using it. The save
// buttons wrap the HTML in a page, and SysCheckProcessReport writes both formats from a view of
// its own.
const String Q = u"\"";

void OpenTable(TStrings& L, const std::vector<String>& columns) {
  L.Add(u"<TABLE " + HTMLTableAttrs + u">");
  String h = u"<TR " + HTMLHeaderRowColor + u">";
  for (const String& c : columns) h += HTMLHeaderCell(c);
  L.Add(h);
}

// The colspan of 6 matches the six columns of the tables opened here, so it must change with them.
// ACount and AGood are totals that include entries hidden from the report.
void Footer(TStrings& L, const String& AKey, size_t ACount, Integer AGood) {
  L.Add(u"<TR bgColor=" + HTMLTotalRowColor + u"><TD colspan=6>" + AKey + u":" + UIntToStr(ACount) +
        u", $QVT0293 " + IntToStr(AGood));
  L.Add(u"</TABLE>");
}

String ColorOf(Integer ACheckResult) {
  String c;
  AppendCheckResultColor(ACheckResult, c);
  return c;
}

String FileLinks(const String& AFile, bool ATerminate) {
  String s;
  MakeFileScriptLinks(AFile, ATerminate, u"32", s);
  return s;
}

// The value goes in as it is, so free text must pass through XMLStr first: a bare quote would end
// the attribute early.
String Attr(const String& AName, const String& AValue) { return AName + u"=" + Q + AValue + Q; }

// Paths that differ only in case or outer spaces count as one file: " C:\A.DLL" and "c:\a.dll"
// both give "c:\a.dll".
String SameKey(const String& s) { return LowerCase(Trim(s)); }

}  // namespace

String TProcessView::FormatVisible(Integer ALevel) {
  switch (ALevel) {
    case 0:
      return u"$QVT0522";
    case 1:
      return u"$QVT0523";
    case 2:
      return u"$QVT0239";
    default:
      return u"?";
  }
}

// A file already in the list keeps its first record and only gains a process link in Prim, so one
// used by processes 4 and 8 ends with "4, 8", each linked to the proc_ anchor of its process row.
// The result says whether the module is to be shown; a hidden one is merged all the same, so that
// the footer counts it.
bool TProcessView::UniqueModuleHTML(TProcessInfoArray& AModules, const TProcessFileInfo& AModule,
                                    uint64_t APID, bool AHide) {
  bool shown = !AHide || AModule.CheckResult != 0;
  String link =
      u"<a href=" + Q + u"#proc_" + UIntToStr(APID) + Q + u">" + UIntToStr(APID) + u"</a>";
  String key = SameKey(AModule.FullProcessName);
  for (TProcessFileInfo& r : AModules)
    if (SameKey(r.FullProcessName) == key) {
      AppendWithSeparator(r.Prim, link, u", ");
      return shown;
    }
  AModules.push_back(AModule);
  AModules.back().Prim = link;
  return shown;
}

// Merges like UniqueModuleHTML, but Prim holds plain numbers such as "4,8" for the UsedBy
// attribute. AGoodCount grows only when a file is first met, so a good module in ten processes
// counts once.
bool TProcessView::UniqueModuleXML(TProcessInfoArray& AModules, const TProcessFileInfo& AModule,
                                   uint64_t APID, bool AHide, Integer& AGoodCount) {
  bool shown = !AHide || AModule.CheckResult != 0;
  String key = SameKey(AModule.FullProcessName);
  for (TProcessFileInfo& r : AModules)
    if (SameKey(r.FullProcessName) == key) {
      AppendWithSeparator(r.Prim, UIntToStr(APID), u",");
      return shown;
    }
  AModules.push_back(AModule);
  AModules.back().Prim = UIntToStr(APID);
  if (AModule.CheckResult == 0) ++AGoodCount;
  return shown;
}

// AddDllReport 1 puts the module rows under their process, 2 gathers them in a second table, and
// another value leaves modules out. The result tells whether there were processes to report, even
// if their rows were hidden.
bool TProcessView::CreateHTMLProcessLog(TStrings& ALines, bool HideGoodFiles,
                                        Integer AddDllReport) {
  OpenTable(ALines, {u"$QVT0307", u"PID", u"$QVT0581", u"Copyright", u"MD5", u"$QVT0311"});
  TProcessInfoArray unique;
  Integer good = 0;
  // The process rows are copied: building a module list must not move the records walked.
  const TProcessInfoArray processes = FProcessList;
  for (const TProcessFileInfo& p : processes) {
    if (StopSignalled()) break;  // the program is ending: the report is not written
    String color = ColorOf(p.CheckResult);
    if (p.VisibleLevel > 1) color = u"bgColor=" + HTMLAlertColor;
    String facts = p.VisibleLevel > 1 ? FormatVisible(p.VisibleLevel) : String();
    // A process without a file (a kernel thread) is named, with no file facts or links.
    const bool noFile = p.FullProcessName.empty();
    if (!noFile) AppendWithSeparator(facts, GetHTMLFileInfo(p.FullProcessName, u","), u",");
    String pid = UIntToStr(p.PID);
    String row =
        u"<TR " + color + u">" + u"<TD>" + u"<a name=" + Q + u"proc_" + pid + Q + u"></a>" +
        (noFile ? HTMLScrollText(p.ProcessName)
                : HTMLScrollText(DisplayFileName(p.FullProcessName)) +
                      FileLinks(p.FullProcessName, true)) +
        u"<TD>" + pid + u"<TD>" + HTMLScrollText(RemoveCRLF(p.Descr)) + u"<TD>" +
        HTMLScrollText(RemoveCRLF(p.LegalCopyright)) + u"<TD>" + HTMLScrollText(p.MD5) + u"<TD>" +
        facts + u"<br>$QVT0351: " + EscapeHTMLData(GetProcessCommandLine(uint32_t(p.PID)));
    bool added = false;
    if (AddDllReport == 1 || AddDllReport == 2) {
      CreateModuleList(uint32_t(p.PID), false);
      if (AddDllReport == 1) {
        // The module rows wait in tmp because the process row must stand before them, yet only
        // their result tells whether that row is kept.
        TStringList tmp;
        if (CreateHTMLModulesLog(tmp, HideGoodFiles, false)) {
          ALines.Add(row);
          ALines.AddStrings(tmp);
          added = true;
        }
      } else {
        bool any = false;
        // Entry 0 is left out here, although CreateHTMLModulesLog writes it. The call stands left
        // of the || on purpose: with any first, the modules after the first shown one would not be
        // merged.
        for (size_t i = 1; i < FModulesList.size(); ++i)
          any = UniqueModuleHTML(unique, FModulesList[i], p.PID, HideGoodFiles) || any;
        if (any) {
          ALines.Add(row);
          added = true;
        }
      }
    }
    // With good files hidden, a process with CheckResult 0 and no shown module is dropped here;
    // one with a shown module already has its row.
    if (!added && (!HideGoodFiles || p.CheckResult != 0)) ALines.Add(row);
    if (p.CheckResult == 0) ++good;
  }
  Footer(ALines, u"$QVT0538", processes.size(), good);

  if (AddDllReport == 2) {
    SortData(5, unique);
    OpenTable(ALines,
              {u"$QVT0304", u"$QVT2842", u"$QVT0581", u"Copyright", u"$QVT0311", u"$QVT0321"});
    Integer goodModules = 0;
    for (const TProcessFileInfo& m : unique) {
      // Counted before the hiding test: 10 files of which 8 are good give the totals 10 and 8
      // under 2 rows.
      if (m.CheckResult == 0) ++goodModules;
      if (HideGoodFiles && m.CheckResult == 0) continue;
      ALines.Add(u"<TR " + ColorOf(m.CheckResult) + u">" + u"<TD>" +
                 EscapeHTMLData(DisplayFileName(m.FullProcessName)) +
                 FileLinks(m.FullProcessName, false) + u"<TD>" + UIntToStr(m.PID) + u"<TD>" +
                 HTMLCellText(RemoveCRLF(m.Descr), true) + u"<TD>" +
                 HTMLCellText(RemoveCRLF(m.LegalCopyright), true) + u"<TD>" + u"MD5=" +
                 HTMLCellText(m.MD5, true) + u"<br>" + GetHTMLFileInfo(m.FullProcessName, u", ") +
                 u"<TD>" + HTMLCellText(m.Prim, false));
    }
    Footer(ALines, u"$QVT0540", unique.size(), goodModules);
  }
  TranslateStrings(&ALines);
  return !processes.empty();
}

// Writes FModulesList as it stands, so the caller must have loaded it for the right process.
// Without CreateTableTag the rows go into a six-column table that is already open, and no footer
// is added. True means that at least one row was written, which keeps the row of a good process in
// CreateHTMLProcessLog.
bool TProcessView::CreateHTMLModulesLog(TStrings& ALines, bool HideGoodFiles, bool CreateTableTag) {
  if (CreateTableTag)
    OpenTable(ALines, {u"$QVT0304", u"$QVT2842", u"$QVT0581", u"Copyright", u"MD5", u"$QVT0382"});
  Integer rows = 0, good = 0;
  for (const TProcessFileInfo& m : FModulesList) {
    if (m.CheckResult == 0) ++good;
    if (HideGoodFiles && m.CheckResult == 0) continue;
    ALines.Add(u"<TR " + ColorOf(m.CheckResult) + u">" + u"<TD>" +
               EscapeHTMLData(DisplayFileName(m.FullProcessName)) + u"<br><font size=-2>" +
               GetHTMLFileInfo(m.FullProcessName, u", ") + u"</font><br>" +
               FileLinks(m.FullProcessName, false) + u"<TD>" + UIntToStr(m.PID) + u"<TD>" +
               HTMLCellText(RemoveCRLF(m.Descr), true) + u"<TD>" +
               HTMLCellText(RemoveCRLF(m.LegalCopyright), true) + u"<TD>" +
               HTMLCellText(m.MD5, true) + u"<TD>" + u"$QVT0522");
    ++rows;
  }
  if (CreateTableTag) Footer(ALines, u"$QVT0540", FModulesList.size(), good);
  TranslateStrings(&ALines);
  return rows > 0;
}

bool TProcessView::CreateXMLProcessLog(TStrings& ALines, bool HideGoodProcess, bool HideGoodDLL) {
  ModuleOrderKey = -1;
  TProcessInfoArray unique;
  Integer goodModules = 0;
  Integer goodProcesses = 0;
  // This count stands in the opening tag, so it needs a pass before the items. The DLL tag comes
  // after the main loop and can use the count made there.
  for (const TProcessFileInfo& p : FProcessList)
    if (p.CheckResult == 0) ++goodProcesses;
  ALines.Add(u" <PROCESS " + Attr(u"GoodFilesCount", IntToStr(goodProcesses)) + u">");
  if (TzProgress* pr = ThreadProgress()) pr->AddProgressMax(Integer(FProcessList.size()));
  const TProcessInfoArray processes = FProcessList;
  for (const TProcessFileInfo& p : processes) {
    if (TzProgress* pr = ThreadProgress()) pr->ProgressStep(1);
    String item = u"  <ITEM " + Attr(u"PID", UIntToStr(p.PID)) + u" " +
                  Attr(u"File", XMLStr(p.FullProcessName)) + u" " +
                  Attr(u"CheckResult", IntToStr(p.CheckResult)) + u" " +
                  Attr(u"Mem", UIntToStr(p.WorkingSetSize / 1024)) + u" " +
                  Attr(u"Descr", XMLStr(RemoveCRLF(p.Descr))) + u" " +
                  Attr(u"LegalCopyright", XMLStr(RemoveCRLF(p.LegalCopyright))) + u" " +
                  Attr(u"Hidden", IntToStr(p.VisibleLevel)) + u"  " +
                  Attr(u"CmdLine", XMLStr(GetProcessCommandLine(uint32_t(p.PID)))) + u" " +
                  GetXMLFileInfo(p.FullProcessName, false) + u" />";
    CreateModuleList(uint32_t(p.PID), false);
    bool any = false;
    for (size_t i = 1; i < FModulesList.size(); ++i)
      any = UniqueModuleXML(unique, FModulesList[i], p.PID, HideGoodDLL, goodModules) || any;
    // One shown module keeps a good process. With HideGoodDLL off every merged module counts as
    // shown, so HideGoodProcess then drops only good processes with no module beyond entry 0.
    if (!HideGoodProcess || p.CheckResult != 0 || any) ALines.Add(item);
  }
  ALines.Add(u" </PROCESS>");
  ALines.Add(u" <DLL " + Attr(u"GoodFilesCount", IntToStr(goodModules)) + u">");
  for (const TProcessFileInfo& m : unique) {
    if (HideGoodDLL && m.CheckResult == 0) continue;
    ALines.Add(u"  <ITEM " + Attr(u"File", XMLStr(m.FullProcessName)) + u" " +
               Attr(u"CheckResult", IntToStr(m.CheckResult)) + u"  " +
               Attr(u"Descr", XMLStr(RemoveCRLF(m.Descr))) + u"  " +
               Attr(u"LegalCopyright", XMLStr(RemoveCRLF(m.LegalCopyright))) + u"  " +
               Attr(u"UsedBy", XMLStr(m.Prim)) + u" " + Attr(u"Hidden", IntToStr(m.VisibleLevel)) +
               u" " + GetXMLFileInfo(m.FullProcessName, false) + u" />");
  }
  ALines.Add(u" </DLL>");
  return true;
}

namespace {

// The page (from the BODY line on) with its head, in the ANSI code page when that holds it.
// A page that could not be written is said (box and log), never left for a saved one.
void SaveReport(TStringList& L, const String& AName) {
  String file = ExecuteHTMLSaveDialog(AName);
  if (file.empty()) return;
  try {
    SaveHTMLPage(file, L, false);
  } catch (const std::exception& e) {
    const auto* ours = dynamic_cast<const Exception*>(&e);
    SayFileNotWritten(file, ours ? ours->Message : UTF8ToString(e.what()));
    // Leaves before ShellOpenFile, which would otherwise be asked to open a page that is missing
    // or half written.
    return;
  }
  ShellOpenFile(file, true);
}

void PageHead(TStringList& L) {
  if (HTMLBodyTemplate) L.AddStrings(*HTMLBodyTemplate);
}

}  // namespace

void TProcessView::sbSaveProcLogClick() {
  TStringList L;
  PageHead(L);
  L.Add(TranslateStr(u"<H2 align=center>$QVT1038</H2>"));
  // Mode 0 loads no modules, so saving this page leaves the viewer's FModulesList as it was.
  CreateHTMLProcessLog(L, false, 0);
  L.Add(u"</BODY></HTML>");
  SaveReport(L, u"qvt_process.htm");
}

// The heading comes from FLastModuleProcessDescr and the rows from FModulesList, both as the view
// holds them now, so the two must belong to the same process.
void TProcessView::sbSaveDLLLogClick() {
  TStringList L;
  PageHead(L);
  L.Add(TranslateStr(u"<H2 align=center>$QVT1036 " + FLastModuleProcessDescr + u"</H2>"));
  CreateHTMLModulesLog(L, false, true);
  L.Add(u"</BODY></HTML>");
  SaveReport(L, u"qvt_modules.htm");
}

void SysCheckProcessReport(TStrings& AHTML, TStrings* AXML, bool AWithModules, Byte AOptions) {
  TProcessView view;
  // A failed listing does not stop the report: the calls below work on whatever FProcessList
  // holds, and an empty list still gives a table with a total of 0.
  try {
    view.CreateProcessList();
  } catch (const Exception&) {
  }
  view.CreateHTMLProcessLog(AHTML, (AOptions & SYSCHECK_HTML_HIDE_GOOD) != 0, AWithModules ? 2 : 0);
  if (AXML) {
    const bool hide = (AOptions & SYSCHECK_XML_HIDE_GOOD) != 0;
    const bool allProcesses = (AOptions & SYSCHECK_ALL_PROCESSES) != 0;
    // SYSCHECK_ALL_PROCESSES keeps good processes but hides good modules, even without the hide
    // flag. The two arguments are true, true for the hide flag alone, false, true whenever all
    // processes are asked for, and false, false with neither.
    view.CreateXMLProcessLog(*AXML, hide && !allProcesses, hide || allProcesses);
  }
}
