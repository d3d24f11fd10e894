// The setup options: one table of every option, applied in the table's order.

#include "shell/uSetup.h"

#include <sys/resource.h>

#include "core/zBackupEngine.h"
#include "core/zEngineContext.h"
#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zRedirectors.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "core/zWinTrust.h"
#include "engine/zAutoUpdate.h"
#include "engine/zFileSignCheck.h"
#include "engine/zQVTDecompress.h"
#include "rtl/SysUtils.h"
#include "shell/uLast.h"
#include "shell/uMain.h"
#include "shell/uShellPlatform.h"

#ifdef QVT_SHELL_HAS_SCRIPTING
#include "scripting/zQvtUserScript.h"
#endif
#ifdef QVT_SHELL_HAS_INVESTIGATION
#include "investigation/zHTMLTemplate.h"
#endif

namespace {

// Tells ProcessSetup how to read the value: Bool through zStrToBool, Int through TryStrToInt, Text
// as it stands. Lines rows get no value; their Apply searches the whole list itself.
enum class TOptKind { Bool, Int, Text, Lines };
// V: applied only with a value that is not empty; P: applied whenever the line is there.
enum class TPresence { V, P };

// What one option receives: the value in each kind, and the whole list for the line options.
struct TOptArg {
  bool B = false;
  Integer I = 0;
  bool IValid = false;  // the text read as a whole number
  String T;
  // Borrowed from the caller of ProcessSetup and valid only during Apply.
  const TStrings* Params = nullptr;
};

struct TSetupOption {
  const char16_t* Key;  // nullptr: a rule over the whole list (always applied)
  TOptKind Kind;
  TPresence Rule;
  // BoolDef and IntDef stand in for a value that cannot be read, not for an absent option: without
  // its line an option leaves the setting as it was.
  bool BoolDef;
  Integer IntDef;
  // A plain function pointer, so the lambdas in the table cannot capture; they reach their targets
  // through M, A and global accessors.
  void (*Apply)(TMain& M, const TOptArg& A);
  // The usage text: the value's form (nullptr: by the kind) and the meaning's message key; an
  // option named twice in the table is described at its first row only.
  const char16_t* Arg = nullptr;
  const char16_t* Help = nullptr;
  // The name of the lines a Lines row applies ("Scan" for the "Scan=" lines).
  const char16_t* Name = nullptr;
};

// The line of that name: the text before the first "=" as written, compared ignoring case.
bool FindOption(const TStrings& Params, const char16_t* AKey, String& AValue) {
  // The first matching line wins: with "EvLevel=1" and a later "evlevel=3" the value is "1". The
  // name is not trimmed here, so a space before the "=" makes it another name.
  const String key = AnsiUpperCase(AKey);
  for (int i = 0; i < Params.Count(); ++i) {
    const String& line = Params[i];
    size_t eq = line.find(u'=');
    if (eq == String::npos) continue;
    if (AnsiUpperCase(line.substr(0, eq)) == key) {
      // Only the first "=" splits the line: "ArcDefPWD=a=b" gives "a=b", and a line ending in "="
      // gives an empty value.
      AValue = line.substr(eq + 1);
      return true;
    }
  }
  return false;
}

// Every value of the lines beginning with APrefix (upper-cased comparison), cut to 200 characters.
std::vector<String> PrefixedValues(const TStrings& Params, const String& APrefix) {
  // APrefix must be in upper case and end with "=". That sign keeps "SCANFILE=x" from counting as
  // a "SCAN=" line, and makes the first "=" of a matching line the end of the prefix: "Scan=/data"
  // gives "/data". Unlike FindOption, every matching line counts, in list order.
  std::vector<String> values;
  for (int i = 0; i < Params.Count(); ++i) {
    const String& line = Params[i];
    if (AnsiUpperCase(line).rfind(APrefix, 0) != 0) continue;
    values.push_back(line.substr(line.find(u'=') + 1, 200));
  }
  return values;
}

void SetMode(TComboBoxState& ABox, const TOptArg& A) {
  // A number out of range or a text that is no number leaves the box at its present choice.
  if (A.IValid && A.I >= 0 && A.I <= 2) ABox.ItemIndex = A.I;
}

void SetProcessPriority(bool AHigh) {
  // Idle class: the lowest scheduling priority; high: a raised one (refused without the right,
  // which leaves the priority as it was).
  setpriority(PRIO_PROCESS, 0, AHigh ? -10 : 19);
}

void Box(TCheckBoxState& ABox, bool AValue) { ABox.Checked = AValue; }

// ProcessSetup walks these rows from top to bottom, whatever the order of the user's lines. A
// later row may therefore overwrite or test what an earlier one set, so moving a row can change
// the result. AutoRepairLSP, for one, reads the box that CheckLSP sets just above it.
const TSetupOption kOptions[] = {
    {u"DEBUG", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain&, const TOptArg& A) { DebugLogEnabled = A.B; }, nullptr, u"$QVT3150"},
    {u"SCANDRIVE", TOptKind::Text, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) {
       // Three separate searches, so the words may come in any order and with any separator:
       // "hdd;fdd" selects tags 1 and 3. Nothing is deselected here.
       String v = AnsiUpperCase(Trim(A.T));
       if (v.find(u"HDD") != String::npos) M.SelectDrivesByTag(1);
       if (v.find(u"CDROM") != String::npos) M.SelectDrivesByTag(2);
       if (v.find(u"FDD") != String::npos) M.SelectDrivesByTag(3);
     }, u"HDD,CDROM,FDD", u"$QVT3151"},
    {nullptr, TOptKind::Lines, TPresence::P, false, 0,
     [](TMain& M, const TOptArg& A) {
       // A folder that CheckDirectory turns down is noted as not found, and the remaining ones are
       // still tried.
       for (const String& dir : PrefixedValues(*A.Params, u"SCAN="))
         if (!M.CheckDirectory(dir, 2)) M.NoteNotFound(TargetNotFoundMessage(dir), true);
     }, u"<folder>", u"$QVT3152", u"Scan"},
    {nullptr, TOptKind::Lines, TPresence::P, false, 0,
     [](TMain& M, const TOptArg& A) {
       // Comes after all the "Scan=" lines even when the list has them the other way round, so for
       // a folder named in both this call is the last.
       for (const String& dir : PrefixedValues(*A.Params, u"NOSCAN=")) M.CheckDirectory(dir, 1);
     }, u"<folder>", u"$QVT3153", u"NOSCAN"},
    {nullptr, TOptKind::Lines, TPresence::P, false, 0,
     [](TMain& M, const TOptArg& A) {
       for (const String& file : PrefixedValues(*A.Params, u"SCANFILE=")) M.AddScanFile(file);
     }, u"<file>", u"$QVT3154", u"SCANFILE"},
    {u"ScanProcess", TOptKind::Bool, TPresence::V, true, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbCheckProcess, A.B); }, nullptr, u"$QVT3155"},
    {u"ScanSystem", TOptKind::Bool, TPresence::V, true, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbEvSysCheck, A.B); }, nullptr, u"$QVT3156"},
    {u"ScanSystemIPU", TOptKind::Bool, TPresence::V, true, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbEvSysIPU, A.B); }, nullptr, u"$QVT3157"},
    {u"CheckArchives", TOptKind::Bool, TPresence::V, true, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbCheckArchives, A.B); }, nullptr, u"$QVT3158"},
    {u"MaxArcSize", TOptKind::Int, TPresence::V, false, 10,
     [](TMain& M, const TOptArg& A) { M.seMaxArcSize.Value = A.I; }, u"<MB>", u"$QVT3159"},
    {u"ScanAllFiles", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) {
       // Works one way: "N" leaves the selection alone. ScanFilesMode follows, so "ScanAllFiles=Y"
       // together with "ScanFilesMode=0" ends at 0.
       if (A.B) M.rgFileTypes.ItemIndex = 1;
     }, nullptr, u"$QVT3160"},
    {u"ScanFilesMode", TOptKind::Int, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) {
       // Clamped instead of refused: 5 becomes 2, -3 becomes -1, and a text that is no number
       // arrives as the default 0.
       M.rgFileTypes.ItemIndex = A.I > 2 ? 2 : (A.I < 0 ? -1 : A.I);
     }, u"0|1|2", u"$QVT3161"},
    {u"IncludeFiles", TOptKind::Text, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) {
       // Giving masks also ticks the box that goes with them. Rule V drops an empty value
       // beforehand, so the box is not ticked for an empty mask here.
       M.cbIncludeFiles.Checked = true;
       M.edIncludeFiles.Text = A.T;
     }, u"<masks>", u"$QVT3162"},
    {u"ExcludeFiles", TOptKind::Text, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) {
       M.cbExcludeFiles.Checked = true;
       M.edExcludeFiles.Text = A.T;
     }, u"<masks>", u"$QVT3163"},
    {u"QrOnlyEXE", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain&, const TOptArg& A) { ShellSettings().QrOnlyEXE = A.B; }, nullptr, u"$QVT3164"},
    {u"EncryptedQR", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain&, const TOptArg& A) { ShellSettings().EncryptedQR = A.B; }, nullptr, u"$QVT3165"},
    {u"SaveIPToLog", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain&, const TOptArg& A) { ShellSettings().SaveIPToLog = A.B; }, nullptr, u"$QVT3166"},
    {u"UseInfected", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbInfected, A.B); }, nullptr, u"$QVT3167"},
    {u"UseQuarantine", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbQuarantine, A.B); }, nullptr, u"$QVT3168"},
    {u"EvLevel", TOptKind::Int, TPresence::V, false, -1,
     [](TMain& M, const TOptArg& A) {
       // The track bar runs opposite to the option: EvLevel 0 sets position 3, and EvLevel 3 sets
       // position 0.
       if (A.IValid && A.I >= 0 && A.I <= 3) M.tbEvLevel.Position = 3 - A.I;
     }, u"0..3", u"$QVT3169"},
    {u"ExtEvCheck", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbExtEv, A.B); }, nullptr, u"$QVT3170"},
    {u"RootKitDetect", TOptKind::Bool, TPresence::V, true, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbCheckRootKit, A.B); }, nullptr, u"$QVT3171"},
    {u"AntiRootKitSystem", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) {
       // This name has a second row below the two single options, and that one sets the user box
       // only. With "AntiRootKitSystem=Y" and "AntiRootKitSystemUser=N" the user box therefore
       // ends ticked, while the kernel box keeps what its own option said.
       Box(M.cbAntiRootKitSystemUser, A.B);
       Box(M.cbAntiRootKitSystemKernel, A.B);
     }, nullptr, u"$QVT3172"},
    {u"AntiRootKitSystemUser", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbAntiRootKitSystemUser, A.B); }, nullptr, u"$QVT3173"},
    {u"AntiRootKitSystemKernel", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbAntiRootKitSystemKernel, A.B); }, nullptr, u"$QVT3174"},
    {u"AntiRootKitSystem", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbAntiRootKitSystemUser, A.B); }},
    {nullptr, TOptKind::Lines, TPresence::P, false, 0,
     [](TMain& M, const TOptArg&) {
       // Keeps the rule that neither countermeasure box is ticked without the search itself. It
       // has no key and runs at every ProcessSetup call, after the rows that set these boxes:
       // "RootKitDetect=N" with "AntiRootKitSystemKernel=Y" ends with the search ticked.
       if (!M.cbCheckRootKit.Checked &&
           (M.cbAntiRootKitSystemUser.Checked || M.cbAntiRootKitSystemKernel.Checked))
         M.cbCheckRootKit.Checked = true;
     }},
    {u"WebServerMode", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) {
       // "N" restores nothing. "Y" clears the boxes whatever the rows above ticked, but options
       // further down still apply afterwards: "WebServerMode=Y" with "CheckLSP=Y" leaves the
       // CheckLSP box ticked.
       if (!A.B) return;
       for (TCheckBoxState* c :
            {&M.cbExtFileDelete, &M.cbSearchTrojanPorts, &M.cbKeyloggerSearch, &M.cbCheckLSP,
             &M.cbCheckRootKit, &M.cbAntiRootKitSystemUser, &M.cbCheckNTFSStream,
             &M.cbAntiRootKitSystemKernel, &M.cbCheckProcess, &M.cbEvSysCheck, &M.cbEvSysIPU})
         c->Checked = false;
     }, nullptr, u"$QVT3175"},
    {u"CheckLSP", TOptKind::Bool, TPresence::V, true, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbCheckLSP, A.B); }, nullptr, u"$QVT3176"},
    {u"AutoRepairLSP", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) {
       // Depends on the box as it stands now, set by CheckLSP above or earlier by other means.
       // While it is clear the line is ignored and the repair box keeps its state.
       if (M.cbCheckLSP.Checked) Box(M.cbAutoRepairLSP, A.B);
     }, nullptr, u"$QVT3177"},
    {u"KeyloggerSearch", TOptKind::Bool, TPresence::V, true, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbKeyloggerSearch, A.B); }, nullptr, u"$QVT3178"},
    {u"SearchTrojanPorts", TOptKind::Bool, TPresence::V, true, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbSearchTrojanPorts, A.B); }, nullptr, u"$QVT3179"},
    {u"AutoFixSysProblems", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbAutoFixSysProblems, A.B); }, nullptr, u"$QVT3180"},
    {u"ExtFileDelete", TOptKind::Bool, TPresence::V, true, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbExtFileDelete, A.B); }, nullptr, u"$QVT3181"},
    {u"Unpack_Archives", TOptKind::Bool, TPresence::V, true, 0,
     [](TMain& M, const TOptArg& A) { M.CopyUnpackedFiles = A.B; }, nullptr, u"$QVT3182"},
    {u"Extract_Archives", TOptKind::Bool, TPresence::V, true, 0,
     [](TMain& M, const TOptArg& A) { M.CopyUnpackedFiles = A.B; }, nullptr, u"$QVT3183"},
    {u"ArcDefPWD", TOptKind::Text, TPresence::V, false, 0,
     [](TMain&, const TOptArg& A) {
       ShellSettings().ArcDefPWD = A.T;
       // A decompressor that already exists holds the password in a field of its own, so changing
       // the settings alone would not reach it.
       if (TQVTDecompress* d = EngineContext().Decompress.get()) d->DefaultPass = A.T;
     }, u"<password>", u"$QVT3184"},
    {u"QrPWD", TOptKind::Text, TPresence::V, false, 0,
     [](TMain&, const TOptArg& A) { ShellGlobals().QrPWD = A.T; }, u"<password>", u"$QVT3185"},
    {u"FTPAnonPWD", TOptKind::Text, TPresence::V, false, 0,
     [](TMain&, const TOptArg& A) { ShellSettings().FTPAnonPWD = A.T; }, u"<text>", u"$QVT3901"},
    {u"WinTrustLevel", TOptKind::Int, TPresence::V, false, 1,
     [](TMain&, const TOptArg& A) { ShellSettings().WinTrustLevel = A.I; }, u"0|1|2", u"$QVT3186"},
    // Trust anchors besides the system's store: a host file or folder of PEM certificates.
    {u"WinTrustAnchors", TOptKind::Text, TPresence::P, false, 0,
     [](TMain&, const TOptArg& A) { WinTrustAnchors() = Trim(A.T); }, u"<file|folder>",
     u"$QVT3260"},
    // The hosts of the web look-ups (an empty value switches a look-up off).
    {u"WebSearchHost1", TOptKind::Text, TPresence::P, false, 0,
     [](TMain&, const TOptArg& A) { WebLookupHosts().Search1 = Trim(A.T); }, u"<host>", u"$QVT3261"},
    {u"WebSearchHost2", TOptKind::Text, TPresence::P, false, 0,
     [](TMain&, const TOptArg& A) { WebLookupHosts().Search2 = Trim(A.T); }, u"<host>", u"$QVT3262"},
    {u"WebSearchHost3", TOptKind::Text, TPresence::P, false, 0,
     [](TMain&, const TOptArg& A) { WebLookupHosts().Search3 = Trim(A.T); }, u"<host>", u"$QVT3263"},
    {u"ReputationHost", TOptKind::Text, TPresence::P, false, 0,
     [](TMain&, const TOptArg& A) { WebLookupHosts().Reputation = Trim(A.T); }, u"<host>",
     u"$QVT3264"},
    {u"GoodCheckMode", TOptKind::Int, TPresence::V, false, 11,
     [](TMain&, const TOptArg& A) {
       ShellSettings().GoodCheckMode = A.I;
       if (TFileSignCheck* f = EngineContext().FileSignCheck.get()) f->SetCheckMode(uint8_t(A.I));
     }, u"<n>", u"$QVT3187"},
    // Off until asked for; a value that is no yes or no keeps it off, as the usage text says.
    {u"XMLBase64Mode", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain&, const TOptArg& A) { ShellSettings().XMLBase64Mode = A.B; }, nullptr, u"$QVT3188"},
    {u"HiddenMode", TOptKind::Int, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) {
       // The number is stored whatever it is; only 1 to 3 also change the window or the tray icon.
       // With 0 both stay as they are.
       ShellGlobals().HiddenMode = A.I;
       switch (A.I) {
         case 1:
           M.TrayIcon.Visible = true;
           M.TrayIconEnabled = true;
           // Options may be applied before the window is created; then it is not made visible from
           // here.
           if (M.Created() && !M.Main.Visible) M.Main.Visible = true;
           break;
         case 2:
           M.TrayIcon.Visible = true;
           M.TrayIconEnabled = false;
           M.Main.Visible = false;
           break;
         case 3:
           M.Main.Visible = false;
           break;
         default:
           break;
       }
     }, u"0..3", u"$QVT3189"},
    {u"Priority", TOptKind::Int, TPresence::V, false, 10,
     [](TMain&, const TOptArg& A) {
       // The first of two rows for this name takes the numbers. "LOW" is no number and arrives as
       // 10, which fits neither test, so the text row below handles it; "-1" in turn matches no
       // word there.
       if (A.I == -1) SetProcessPriority(false);
       if (A.I == 1) SetProcessPriority(true);
     }, u"LOW|HIGH", u"$QVT3190"},
    {u"Priority", TOptKind::Text, TPresence::V, false, 0,
     [](TMain&, const TOptArg& A) {
       String v = AnsiUpperCase(A.T);
       if (v == u"LOW") SetProcessPriority(false);
       if (v == u"HIGH") SetProcessPriority(true);
     }},
    {u"SleepScanTime", TOptKind::Int, TPresence::V, false, 0,
     [](TMain&, const TOptArg& A) { ShellSettings().SleepScanTime = A.I; }, u"<ms>", u"$QVT3191"},
    {u"ScanQVTFolders", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain&, const TOptArg& A) { ShellGlobals().ScanQVTFolders = A.B; }, nullptr, u"$QVT3192"},
    {u"ArcMemoryMB", TOptKind::Int, TPresence::V, false, 64,
     [](TMain&, const TOptArg& A) {
       // Outside 0 to 65536, or when unreadable, the earlier limit stays. InRange checks the same
       // bounds from kValueRanges, so change both together.
       if (A.IValid && A.I >= 0 && A.I <= 65536) ShellGlobals().ArcMemoryMB = A.I;
     }, u"<MB>", u"$QVT3280"},
    {u"NQ", TOptKind::Bool, TPresence::P, false, 0,
     [](TMain&, const TOptArg& A) {
       // Can only switch on: "N" and an empty value leave the setting as it was.
       if (A.B) ShellSettings().NQ = true;
     }, nullptr, u"$QVT3193"},
    {u"RepGoodFiles", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) { Box(M.cbRepGood, A.B); }, nullptr, u"$QVT3194"},
    {u"RepGoodCheck", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain& M, const TOptArg& A) {
       // Counts only while cbRepGood is ticked, which RepGoodFiles just above may have changed.
       if (M.cbRepGood.Checked) Box(M.cbRepGoodCheck, A.B);
     }, nullptr, u"$QVT3195"},
    {u"ModeVirus", TOptKind::Int, TPresence::V, false, -1,
     [](TMain& M, const TOptArg& A) { SetMode(M.cbModeVirus, A); }, u"0|1|2", u"$QVT3196"},
    {u"ModeAdvWare", TOptKind::Int, TPresence::V, false, -1,
     [](TMain& M, const TOptArg& A) { SetMode(M.cbModeAdvWare, A); }, u"0|1|2", u"$QVT3197"},
    {u"ModeSpy", TOptKind::Int, TPresence::V, false, -1,
     [](TMain& M, const TOptArg& A) { SetMode(M.cbModeSpy, A); }, u"0|1|2", u"$QVT3198"},
    {u"ModePornWare", TOptKind::Int, TPresence::V, false, -1,
     [](TMain& M, const TOptArg& A) { SetMode(M.cbModePornWare, A); }, u"0|1|2", u"$QVT3199"},
    {u"ModeRiskWare", TOptKind::Int, TPresence::V, false, -1,
     [](TMain& M, const TOptArg& A) { SetMode(M.cbModeRiskWare, A); }, u"0|1|2", u"$QVT3200"},
    {u"ModeHackTools", TOptKind::Int, TPresence::V, false, -1,
     [](TMain& M, const TOptArg& A) { SetMode(M.cbModeHackTools, A); }, u"0|1|2", u"$QVT3201"},
    {u"DelVir", TOptKind::Bool, TPresence::P, false, 0,
     [](TMain& M, const TOptArg& A) {
       if (A.B) M.cbDeleteVirus.Checked = true;
     }, nullptr, u"$QVT3202"},
    {u"MiniLog", TOptKind::Bool, TPresence::P, false, 0,
     [](TMain& M, const TOptArg& A) {
       // Both copies must change together. Under rule P an empty "MiniLog=" gets here as well and
       // switches both off.
       M.MiniLogMode = A.B;
       ShellSettings().MiniLog = A.B;
     }, nullptr, u"$QVT3203"},
    {u"SpoolLog", TOptKind::Text, TPresence::P, false, 0,
     [](TMain&, const TOptArg& A) { ApplySpoolLogOption(Trim(A.T)); }, u"<file>", u"$QVT3204"},
    {u"QuarantineBaseFolder", TOptKind::Text, TPresence::V, false, 0,
     [](TMain&, const TOptArg& A) {
       // The user's path is converted and normalized before it is stored. GuardOwnFolders is
       // handed no folder, so it is called only once the new value is in place.
       ShellSettings().QuarantineBaseFolder =
           NormalizeDir(ShellPlatform::UserOwnPathToDrivePath(A.T, true));
       GuardOwnFolders();
     }, u"<folder>", u"$QVT3205"},
    {u"TempFolder", TOptKind::Text, TPresence::V, false, 0,
     [](TMain&, const TOptArg& A) {
       String dir = NormalizeDir(ShellPlatform::UserOwnPathToDrivePath(A.T, true));
       ShellSettings().TempFolder = dir;
       // The folder is created before an existing decompressor is pointed at it.
       SafeForceDirectories(dir);
       GuardOwnFolders();
       if (TQVTDecompress* d = EngineContext().Decompress.get()) d->SetTempPath(dir);
     }, u"<folder>", u"$QVT3206"},
    {u"KHM", TOptKind::Text, TPresence::P, false, 0,
     [](TMain&, const TOptArg& A) { ShellSettings().KHM = A.T; }, u"<0|1...>", u"$QVT3207"},
    {u"AM", TOptKind::Bool, TPresence::P, false, 0,
     [](TMain& M, const TOptArg& A) {
       // Only "Y" acts, and it erases the titles; a later "N" does not bring them back.
       if (!A.B) return;
       ShellGlobals().CloseLock = true;
       M.Main.Caption.clear();
       ShellGlobals().ApplicationName.clear();
       ApplicationTitle.clear();
     }, nullptr, u"$QVT3208"},
    {u"ExtUpdates", TOptKind::Bool, TPresence::P, false, 0,
     [](TMain&, const TOptArg& A) {
       ShellGlobals().ExtUpdates = A.B;
       UpdateServerMode() = A.B;
     }, nullptr, u"$QVT3209"},
    {u"SHA1", TOptKind::Bool, TPresence::P, false, 0,
     [](TMain&, const TOptArg& A) { ShellSettings().SHA1 = A.B; }, nullptr, u"$QVT3210"},
    {u"SignCheck", TOptKind::Bool, TPresence::P, false, 0,
     [](TMain&, const TOptArg& A) { ShellSettings().SignCheck = A.B; }, nullptr, u"$QVT3211"},
    {u"AutoResetACL", TOptKind::Bool, TPresence::P, true, 0,
     [](TMain&, const TOptArg& A) {
       ShellGlobals().AutoResetACL = A.B;
#ifdef QVT_SHELL_HAS_SCRIPTING
       // A host that is already there has its own copy of the switch; without one just the global
       // is set.
       if (TQvtUserScript* host = MainUserScript()) host->isAutoResetACL = A.B;
#endif
     }, nullptr, u"$QVT3212"},
    {u"BE", TOptKind::Bool, TPresence::V, true, 0,
     [](TMain&, const TOptArg& A) {
       ShellSettings().BE = A.B;
#ifdef QVT_SHELL_HAS_SCRIPTING
       // The script host and its backup engine may each be absent; the settings keep the value in
       // either case.
       if (TQvtUserScript* host = MainUserScript())
         if (host->BackupEngine) host->BackupEngine->SetBackupEnabled(A.B);
#endif
     }, nullptr, u"$QVT3213"},
    {u"X64R", TOptKind::Text, TPresence::V, false, 0,
     [](TMain&, const TOptArg& A) { SetRedirectorsModeByOption(Trim(A.T) + u"XX"); }, u"YY|NN|NY|YN", u"$QVT3214"},
    {u"UAC_VirtualStore", TOptKind::Bool, TPresence::P, false, 0,
     [](TMain&, const TOptArg& A) { ShellSettings().UAC_VirtualStore = A.B; }, nullptr, u"$QVT3215"},
    {u"LogEncoding", TOptKind::Text, TPresence::P, false, 0,
     [](TMain&, const TOptArg& A) {
       ApplyLogEncoding(A.T);
       // UnicodeDef outranks this option. The test here covers a UnicodeDef set by an earlier
       // call; one in the same list is applied by the next row, so "LogEncoding=ANSI" with
       // "UnicodeDef=Y" ends at Utf8 both ways.
       if (ShellSettings().UnicodeDef) ShellSettings().LogEncoding = TLogEncoding::Utf8;
     }, u"ANSI|UTF8|UTF16", u"$QVT3216"},
    {u"UnicodeDef", TOptKind::Bool, TPresence::V, false, 0,
     [](TMain&, const TOptArg& A) {
       ShellSettings().UnicodeDef = A.B;
       if (A.B) ShellSettings().LogEncoding = TLogEncoding::Utf8;
     }, nullptr, u"$QVT3217"},
    {u"TxtLogFormat", TOptKind::Int, TPresence::V, false, -1,
     [](TMain&, const TOptArg& A) {
       if (A.IValid && A.I >= 0 && A.I <= 2) ShellSettings().TxtLogFormat = A.I;
#ifdef QVT_SHELL_HAS_INVESTIGATION
       // The HTML style is handed any whole number, while the text format above takes 0 to 2 only.
       if (A.IValid) SetHTMLLogStyle(A.I);
#endif
     }, u"0|1|2", u"$QVT3218"},
};

}  // namespace

// Words are tried first, then whole numbers: "yes" and "2" give true, "no" and "0" false. Empty
// text, a negative number, one too large for 64 bits and any other word give ADefVal.
// YesNoValueTaken accepts the same values, and the empty one besides; keep the two in step.
bool zStrToBool(const String& S, bool ADefVal) {
  const String s = AnsiUpperCase(Trim(S));
  if (s.empty()) return ADefVal;
  if (s == u"Y" || s == u"1" || s == u"YES" || s == u"ДА") return true;
  if (s == u"N" || s == u"NO" || s == u"НЕТ") return false;
  Int64 n = 0;
  if (TryStrToInt64(s, n)) {
    if (n > 0) return true;
    if (n == 0) return false;
  }
  return ADefVal;
}

String zBoolToStr(bool AVal) { return AVal ? u"Y" : u"N"; }

bool IsSetupOptionName(const String& AName) {
  const String name = Trim(AName);
  for (const TSetupOption& opt : kOptions) {
    // Rows over several lines have no Key and are known by Name, so "scanfile" is found too. The
    // rule row with neither is passed over.
    const char16_t* n = opt.Key ? opt.Key : opt.Name;
    if (n && AnsiSameText(name, n)) return true;
  }
  return false;
}

namespace {

// The values an option takes where not every value of its kind has a meaning: a list ("|"
// between them; a number compared by its value, a text upper-cased and trimmed, shown as Shown
// says when given), or whole numbers from Min to Max.
struct TValueRange {
  const char16_t* Name;
  const char16_t* Values;  // nullptr: Min..Max
  const char16_t* Shown = nullptr;
  Integer Min = 0, Max = 0;
};

// The first row whose name fits decides, so a name belongs here once. The table only checks
// values; the Apply functions read them on their own, so a new value has to be added in both
// places. Options not listed are checked by their kind alone.
const TValueRange kValueRanges[] = {
    {u"ScanFilesMode", u"0|1|2"},
    {u"EvLevel", u"0|1|2|3"},
    {u"WinTrustLevel", u"0|1|2"},
    {u"HiddenMode", u"0|1|2|3"},
    {u"Priority", u"LOW|HIGH|-1|1"},
    {u"ArcMemoryMB", nullptr, nullptr, 0, 65536},
    {u"ModeVirus", u"0|1|2"},
    {u"ModeAdvWare", u"0|1|2"},
    {u"ModeSpy", u"0|1|2"},
    {u"ModePornWare", u"0|1|2"},
    {u"ModeRiskWare", u"0|1|2"},
    {u"ModeHackTools", u"0|1|2"},
    // Read as its first two letters, the value padded with "XX".
    {u"X64R", u"YY|NN|NY|YN"},
    {u"LogEncoding", u"ANSI|ASCII|UTF8|UNICODE|UTF16|UTF16LE", u"ANSI|UTF8|UTF16"},
    {u"TxtLogFormat", u"0|1|2"},
    // Any of the three words, as the drive selection looks for each.
    {u"SCANDRIVE", u"HDD|CDROM|FDD"},
};

String Listed(const char16_t* AValues) { return ReplaceStr(AValues, u"|", u", "); }

// False with what the option takes in AExpected when AValue (upper-cased, trimmed, not empty)
// is out of the option's range; true for an option without one.
bool InRange(const String& AName, const String& AValue, String& AExpected) {
  for (const TValueRange& r : kValueRanges) {
    if (!AnsiSameText(AName, r.Name)) continue;
    Integer n = 0;
    const bool whole = TryStrToInt(AValue, n);
    if (!r.Values) {
      if (whole && n >= r.Min && n <= r.Max) return true;
      AExpected = u"$QVT7501 " + IntToStr(r.Min) + u" $QVT7502 " + IntToStr(r.Max);
      return false;
    }
    // A number is written anew before comparing, so "03" becomes "3" and matches.
    String value = whole ? IntToStr(n) : AValue;
    // Cuts the value as the list expects it: "YYNN" becomes "YY" and is taken, while a lone "Y"
    // becomes "YX" and is refused.
    if (AnsiSameText(AName, u"X64R")) value = Copy(value + u"XX", 1, 2);
    for (const String& v : SplitString(r.Values, u"|")) {
      // For SCANDRIVE one known word anywhere in the value is enough; the other options need the
      // whole value to match.
      if (AnsiSameText(AName, u"SCANDRIVE") ? Pos(v, value) > 0 : value == v) return true;
    }
    AExpected = u"$QVT7500 " + Listed(r.Shown ? r.Shown : r.Values);
    return false;
  }
  return true;
}

}  // namespace

// Takes what zStrToBool can decide without its default, and the empty value. "-1" and "maybe" are
// refused, and only then is AExpected written.
bool YesNoValueTaken(const String& AValue, String& AExpected) {
  const String value = AnsiUpperCase(Trim(AValue));
  Int64 n = 0;
  if (value.empty() || value == u"Y" || value == u"N" || value == u"YES" || value == u"NO" ||
      value == u"ДА" || value == u"НЕТ" || (TryStrToInt64(value, n) && n >= 0))
    return true;
  AExpected = u"$QVT6914";
  return false;
}

bool SetupValueTaken(const String& AName, const String& AValue, String& AExpected) {
  const String name = Trim(AName), value = AnsiUpperCase(Trim(AValue));
  // An empty value is never an error: ProcessSetup skips it under rule V and hands it on under
  // rule P.
  if (value.empty()) return true;
  // Comes before the check by kind, because a Text option such as LogEncoding would otherwise take
  // anything.
  if (!InRange(name, value, AExpected)) return false;
  // Gathered over all rows, since a name can have several: Priority is found both as a number and
  // as a text. A name no keyed row has, "Scan" or an unknown one, leaves all four false and is
  // accepted below.
  bool any = false, text = false, yesNo = false, number = false;
  for (const TSetupOption& opt : kOptions) {
    if (!opt.Key || !AnsiSameText(name, opt.Key)) continue;
    any = true;
    text = text || opt.Kind == TOptKind::Text || opt.Kind == TOptKind::Lines;
    yesNo = yesNo || opt.Kind == TOptKind::Bool;
    number = number || opt.Kind == TOptKind::Int;
  }
  // An option of any text (one of two rows of a name is enough) takes every value.
  if (!any || text) return true;
  if (yesNo) return YesNoValueTaken(value, AExpected);
  Integer i = 0;
  // For MaxArcSize "12" passes and "12MB" is refused.
  if (number && TryStrToInt(value, i)) return true;
  AExpected = u"$QVT6915";
  return false;
}

std::vector<TOptionUsage> SetupOptionUsage() {
  std::vector<TOptionUsage> out;
  for (const TSetupOption& opt : kOptions) {
    // Leaves out the second rows of repeated names and the rule row. A row that has Help needs a
    // Key or a Name, as the text below is built from one of them.
    if (!opt.Help) continue;
    String arg = opt.Arg                      ? String(opt.Arg)
                 : opt.Kind == TOptKind::Bool ? String(u"Y|N")
                 : opt.Kind == TOptKind::Int  ? String(u"<n>")
                                              : String(u"<text>");
    // Gives for example "EvLevel=0..3", "DEBUG=Y|N" with the form taken from the kind, and
    // "Scan=<folder>" from Name. The usage follows the table's order.
    out.push_back({String(opt.Key ? opt.Key : opt.Name) + u"=" + arg, opt.Help});
  }
  return out;
}

// Searches the list once for each keyed row, so names without a row are passed over silently.
// Values are not checked against kValueRanges here; each Apply guards its own.
void ProcessSetup(TMain& AMain, const TStrings& Params) {
  for (const TSetupOption& opt : kOptions) {
    TOptArg arg;
    arg.Params = &Params;
    if (opt.Key) {
      String value;
      if (!FindOption(Params, opt.Key, value)) continue;
      // "DEBUG=" stops here under rule V, while "WebSearchHost1=" goes on under rule P and empties
      // the host.
      if (opt.Rule == TPresence::V && value.empty()) continue;
      arg.T = value;
      switch (opt.Kind) {
        case TOptKind::Bool:
          arg.B = zStrToBool(value, opt.BoolDef);
          break;
        case TOptKind::Int:
          arg.IValid = TryStrToInt(value, arg.I);
          // "MaxArcSize=abc" thus applies 10. "EvLevel=abc" gets -1 with IValid false, and its
          // Apply changes nothing.
          if (!arg.IValid) arg.I = opt.IntDef;
          break;
        default:
          break;
      }
    }
    // Outside the key branch, so rows without a key are applied at every call, even for an empty
    // list.
    opt.Apply(AMain, arg);
  }
}

bool ProcessSetupStr(TMain& AMain, const String& Params) {
  TStringList list;
  // The whole string becomes a single line and so carries one option: "A=1 B=2" would be option A
  // with the value "1 B=2".
  list.Add(Trim(Params));
  ProcessSetup(AMain, list);
  // The options above change only the states, so the interface is refreshed once after all of
  // them. The answer is true even when no option matched.
  AMain.RefreshInterface();
  return true;
}
