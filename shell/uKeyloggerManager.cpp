/*
 * Finds modules loaded in the program's own process that look like keylogger hooks and serves them
 * as a grid, an HTML report and quarantine or lookup commands. RefreshList fills FModulesList
 * through CheckModule and AddFoundModule, and the cell texts, the report and the commands read
 * from that list. Grid row 0 is the header, so row n shows element n - 1, and a CheckResult of 0
 * marks a file as good throughout. ShowKeyloggerManager fills the list first and then hands the
 * manager to the installed service, which does the showing.
 */
#include "shell/uKeyloggerManager.h"

#include <memory>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zGUIShared.h"
#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zPathMacros.h"
#include "core/zQuarantine.h"
#include "core/zTranslateDB.h"
#include "engine/zAntivirus.h"
#include "engine/zKeyloggerHunter.h"
#include "engine/zKeyloggerRootkitDB.h"
#include "engine/zKeyloggerSearch.h"
#include "engine/zSysProcessInfo.h"
#include "platform/Machine.h"
#include "platform/WinProcess.h"
#include "rtl/SysUtils.h"

#if QVT_SHELL_HAS_INVESTIGATION
#include "investigation/zHTMLTemplate.h"
#endif

namespace {

// The static is built on first call, so a service can be installed from another unit's static
// initialiser whatever the order of initialisation. It stays empty until one is set.
TKeyloggerManagerService& Service() {
  static TKeyloggerManagerService s;
  return s;
}

TKeyloggerManager* gKeyloggerManager = nullptr;  // while Execute runs

// The ampersand must go first: "<" becomes "&lt;", and a later pass over "&" would turn that into
// "&amp;lt;". Quotes are left alone, so the result suits text between tags, not attribute values.
String HTMLEscapeText(const String& S) {
  return ReplaceStr(ReplaceStr(ReplaceStr(S, u"&", u"&amp;"), u"<", u"&lt;"), u">", u"&gt;");
}

}  // namespace

TKeyloggerManager::TKeyloggerManager() {
  sbRefresh.Hint = u"$QVT1188";
  sbRVWRep.Hint = u"$QVT1797";
  sbCopyToQurantine.Hint = u"$QVT0360";
  sbQuarantineAll.Hint = u"$QVT0365";
  // The save button has no hint; its caption says what it does, like the other windows' one.
  sbSaveLog.Caption = u"$QVT1032";
  mmQurantine.Caption = u"$QVT0360";
  // Each web search says what it searches and where (off where no host is set).
  MenuItem5.Caption = WebSearchCaption(1);
  MenuItem6.Caption = WebSearchCaption(2);
  MenuItem7.Caption = WebSearchCaption(3);
  MenuItem5.Enabled = WebSearchOffered(1);
  MenuItem6.Enabled = WebSearchOffered(2);
  MenuItem7.Enabled = WebSearchOffered(3);
}

// A score the network could not give (the file is no program it can read, no profile) is said so,
// not shown as a percentage.
String TKeyloggerManager::ScoreText(double AScore) {
  if (AScore < 0) return TranslateStr(u"$QVT2521");
  // One decimal is kept, so 12.34 shows as 12.3%.
  return FormatFloat(u"#0.0", AScore) + u"%";
}

void TKeyloggerManager::RefreshList() {
  FModulesList.clear();
  // Two rows are the header and one blank row; the early returns below leave the grid like that.
  RowCount = 2;
  // The modules judged are the program's own: only a simulated machine has a Windows process of
  // ours. On the host the process is a Linux one, whose libraries say nothing about keyloggers.
  if (platform::Current().kind != platform::MachineKind::Simulated) {
    AddToLog(u" $QVT2015", ltPlain);
    return;
  }
  TEngineContext& ctx = EngineContext();
  // Without a loaded keylogger base nothing can be judged and the list stays empty, whereas a
  // missing antivirus does not stop the search.
  if (!ctx.KeyloggerBase || !ctx.KeyloggerBase->LoadBinDatabase()) return;
  if (ctx.Antivirus) ctx.Antivirus->LoadBinDatabase();
  // Modules given to the first callback are listed only if CheckModule finds a reason; those given
  // to the second are listed at once with a fixed reason.
  TraceOwnModules([this](const TModuleInfo& m) { CheckModule(m); },
                  [this](const TModuleInfo& m) { AddFoundModule(m.ModuleName, u"$QVT0933", m); });
  // Three found modules give 4 rows; none still gives 2.
  RowCount = FModulesList.empty() ? 2 : Integer(FModulesList.size()) + 1;
}

void TKeyloggerManager::CheckModule(const TModuleInfo& AModule) {
  // The comparison ignores case, as Windows file names do.
  if (AnsiUpperCase(AModule.ModuleName) == AnsiUpperCase(KeyloggerProgramFile())) return;
  TKeyloggerBase* base = EngineContext().KeyloggerBase.get();
  if (!base) return;
  // An empty reason means there is nothing to report about the module.
  const String reason = KeyloggerModuleReason(AModule, base->SysDLL, true);
  if (!reason.empty()) AddFoundModule(AModule.ModuleName, reason, AModule);
}

void TKeyloggerManager::AddFoundModule(const String& AModuleName, const String& AReason,
                                       const TModuleInfo& AModule) {
  TKeyloggerInfo r;
  // Set before the signature check, which works on the normalised name, while the score is
  // computed from the name as it was passed in.
  r.FileName = NormalizeFileName(AModuleName);
  r.Msg = TranslateStr(AReason);
  r.CheckResult = CachedCheckFileSign(r.FileName, true, false);
  r.NeiroResult = CalcKeyloggerScore(AModuleName, false);
  r.TraceResult = GetModuleTraceResult(AModule.hModule, AModule.ModuleSize);
  FModulesList.push_back(std::move(r));
}

String TKeyloggerManager::CellText(Integer ACol, Integer ARow) const {
  if (ARow == 0) {
    static const char16_t* kHeader[4] = {u"$QVT1109", u"$QVT0581", u"$QVT0496", u"$QVT0061"};
    return ACol >= 0 && ACol < 4 ? TranslateStr(kHeader[ACol]) : String();
  }
  // Also catches row 1 of an empty list, the blank row that RowCount keeps.
  if (ARow < 1 || size_t(ARow) > FModulesList.size()) return String();
  const TKeyloggerInfo& r = FModulesList[size_t(ARow - 1)];
  switch (ACol) {
    case 0:
      return Trim(r.FileName);
    case 1:
      return r.Msg;
    case 2:
      return ScoreText(r.NeiroResult);
    case 3:
      return r.TraceResult;
    default:
      return String();
  }
}

// The header, the blank row and rows out of range are not good, so a false answer alone does not
// mean a suspect file.
bool TKeyloggerManager::RowIsGood(Integer ARow) const {
  return ARow >= 1 && size_t(ARow) <= FModulesList.size() &&
         FModulesList[size_t(ARow - 1)].CheckResult == 0;
}

void TKeyloggerManager::SelectRow(Integer ARow) {
  // Row is stored first because Selected reads it.
  Row = ARow;
  const TKeyloggerInfo* r = Selected();
  sbCopyToQurantine.Enabled = r && r->CheckResult != 0;
}

// The pointer leads into FModulesList and is valid only until RefreshList clears or refills the
// list. Null stands for the header, the blank row or no selection.
const TKeyloggerInfo* TKeyloggerManager::Selected() const {
  if (Row < 1 || size_t(Row) > FModulesList.size()) return nullptr;
  return &FModulesList[size_t(Row - 1)];
}

// Appends the table to whatever ALines already holds; the outcome is those lines, not the returned
// value.
bool TKeyloggerManager::CreateHTMLReport(TStrings& ALines, bool HideGoodFiles) const {
#if QVT_SHELL_HAS_INVESTIGATION
  const String tableStyle = HTMLTableAttrs, headerRow = HTMLHeaderRowColor,
               footer = HTMLTotalRowColor;
#else
  const String tableStyle, headerRow, footer;
#endif
  // Remembers where the table begins, so the last loop translates only the lines added here and
  // not the caller's.
  const int start = ALines.Count();
  ALines.Add(u"<TABLE " + tableStyle + u">");
  ALines.Add(u"<TR " + headerRow + u">");
#if QVT_SHELL_HAS_INVESTIGATION
  AddHTMLHeaderCell(ALines, u"$QVT0307");
  AddHTMLHeaderCell(ALines, u"$QVT0581");
  AddHTMLHeaderCell(ALines, u"$QVT0496");
#endif
  int good = 0;
  for (const TKeyloggerInfo& r : FModulesList) {
    // Counted before the skip, so the footer covers hidden files too: with 5 modules, 2 of them
    // good and hidden, 3 rows appear above totals of 5 and 2.
    if (r.CheckResult == 0) ++good;
    if (HideGoodFiles && r.CheckResult == 0) continue;
    String color;
#if QVT_SHELL_HAS_INVESTIGATION
    AppendCheckResultColor(r.CheckResult, color);
#endif
    // Names and texts from the machine are data: escaped for the page.
    ALines.Add(u"<TR " + color + u">" + u"<TD>" + HTMLEscapeText(r.FileName) + u"<TD>" +
               HTMLEscapeText(r.Msg) + u"<TD>" + ScoreText(r.NeiroResult));
  }
  ALines.Add(u"<TR bgColor=" + footer + u"><TD colspan=7> $QVT0541 - " +
             IntToStr(FModulesList.size()) + u", $QVT0586 - " + IntToStr(good));
  ALines.Add(u"</TABLE>");
  for (int i = start; i < ALines.Count(); ++i) ALines.Put(i, TranslateStr(ALines[i]));
  return false;
}

// Asks nothing itself; sbQuarantineAllClick puts the question first.
void TKeyloggerManager::AddAllToQurantine() {
  for (const TKeyloggerInfo& r : FModulesList)
    if (r.CheckResult != 0) CopyToInfected(r.FileName, u"$QVT0973", u"Quarantine");
}

void TKeyloggerManager::sbSaveLogClick() {
  TStringList lines;
#if QVT_SHELL_HAS_INVESTIGATION
  if (HTMLBodyTemplate) lines.AddStrings(*HTMLBodyTemplate);
#endif
  lines.Add(u"<H2 align=center>$QVT0394</H2>");
  CreateHTMLReport(lines, false);
  lines.Add(u"</BODY></HTML>");
  const String name = ExecuteHTMLSaveDialog(u"qvt_injdll.htm");
  // An empty name means no file was chosen, and nothing is written.
  if (name.empty()) return;
  // Needed for the heading and the template lines, which CreateHTMLReport did not translate.
  TranslateStrings(&lines);
  // A page that could not be written is said (box and log), never left for a saved one.
  try {
#if QVT_SHELL_HAS_INVESTIGATION
    // With its head, in the ANSI code page when that holds the page.
    SaveHTMLPage(name, lines, false);
#else
    lines.SaveToFile(name);
#endif
  } catch (const std::exception& e) {
    // The library's own exceptions carry their text in Message; for others what() is read as
    // UTF-8.
    const auto* ours = dynamic_cast<const Exception*>(&e);
    SayFileNotWritten(name, ours ? ours->Message : UTF8ToString(e.what()));
    // Leaves before the page would be opened, since it was not written.
    return;
  }
#if QVT_SHELL_HAS_INVESTIGATION
  ShellOpenFile(name, true);
#endif
}

void TKeyloggerManager::sbCopyToQurantineClick() {
  const TKeyloggerInfo* r = Selected();
  // Repeats the condition SelectRow applies to the button, so the command does nothing for a good
  // file or no selection however it is called.
  if (!r || r->CheckResult == 0) return;
  if (TranslatedMessageDlg(u"$QVT0359 " + r->FileName + u" $QVT0090?", mtConfirmation, mbYesNo,
                           0) == mrYes)
    CopyToInfected(r->FileName, u"$QVT0973", u"Quarantine");
}

void TKeyloggerManager::sbQuarantineAllClick() {
  if (TranslatedMessageDlg(u"$QVT0368", mtConfirmation, mbYesNo, 0) == mrYes) AddAllToQurantine();
}

void TKeyloggerManager::sbRVWRepClick() {
  if (const TKeyloggerInfo* r = Selected()) LookUpReputationOfFile(r->FileName);
}
void TKeyloggerManager::MenuItem5Click() {
  if (const TKeyloggerInfo* r = Selected()) OpenWebSearch1(r->FileName);
}
void TKeyloggerManager::MenuItem6Click() {
  if (const TKeyloggerInfo* r = Selected()) OpenWebSearch2(r->FileName);
}
void TKeyloggerManager::MenuItem7Click() {
  if (const TKeyloggerInfo* r = Selected()) OpenWebSearch3(r->FileName);
}

// Replaces the previous service; an empty one makes HasKeyloggerManagerService answer false.
void SetKeyloggerManagerService(TKeyloggerManagerService AService) {
  Service() = std::move(AService);
}

bool ShowKeyloggerManager() {
  auto manager = std::make_unique<TKeyloggerManager>();
  gKeyloggerManager = manager.get();
  // Clears the global pointer on every way out, exceptions included. Being declared after manager,
  // it is destroyed first, so the pointer never outlives the object.
  struct TReset {
    ~TReset() { gKeyloggerManager = nullptr; }
  } reset;
  manager->RefreshList();
  // With no service installed the list has been built but nothing is shown, and the answer is
  // false.
  return Service() ? Service()(*manager) : false;
}

bool HasKeyloggerManagerService() { return bool(Service()); }
