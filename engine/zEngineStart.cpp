#include "engine/zEngineStart.h"

#include <utility>

#include "core/zDBContainer.h"
#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zLookupDB.h"
#include "core/zQuarantine.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zAntivirus.h"
#include "engine/zESUserScript.h"
#include "engine/zFileScanner.h"
#include "engine/zFileSignCheck.h"
#include "engine/zKMBase.h"
#include "engine/zKeyloggerRootkitDB.h"
#include "engine/zMemScan.h"
#include "engine/zNeuralNetwork.h"
#include "engine/zQVTDecompress.h"
#include "engine/zQVTDriver.h"
#include "engine/zQVTDriverBC.h"
#include "engine/zQVTDriverN.h"
#include "engine/zQVTDriverRK.h"
#include "engine/zScriptDB.h"
#include "engine/zVirFileList.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"

namespace {
bool gOlderWindows = false;

TEngineStartFactories& Factories() {
  static TEngineStartFactories f;
  return f;
}

// The unpacker library database ("extract.qvt") is read by the decompressor's own loader; a
// decompressor without one has no library database to load, which is no failure.
template <class D>
bool LoadUnpackerLibraries(D& ADecompress) {
  if constexpr (requires(D & d) { d.LoadBinDatabase(); })
    return ADecompress.LoadBinDatabase();
  else
    return true;
}

// What the treatment in core asks of the engine: the clean-file check through the file-result
// cache (with trust check), the signature database's date and the cure scripts, all of the
// calling thread's engine.
void SetTreatmentLinks() {
  TTreatmentLinks& links = TreatmentLinks();
  links.CheckFileSign = [](const String& AFileName) {
    return CachedCheckFileSign(AFileName, true, false);
  };
  // Before the first scan the signature database is not loaded yet: its date is then the one its
  // main files carry.
  links.MainAVBaseDate = []() -> TDateTime {
    const TAntivirus* av = EngineContext().Antivirus.get();
    if (av && av->MainDBDate() != 0) return av->MainDBDate();
    return GetNewestDatabaseDate(ShellSettings().DatabaseFolder, u"main*.qvt");
  };
  links.GetCureScript = [](Cardinal AScript) -> String {
    const TAntivirus* av = EngineContext().Antivirus.get();
    return av ? av->GetCureScript(AScript) : String();
  };
}
}  // namespace

bool OlderWindows() { return gOlderWindows; }
void SetOlderWindows(bool AValue) { gOlderWindows = AValue; }

void SetEngineStartFactories(TEngineStartFactories AFactories) {
  Factories() = std::move(AFactories);
}

void InitEngine(const String& ALanguage, Byte ADriverMode) {
  TEngineContext& ctx = EngineContext();
  const String db = ShellSettings().DatabaseFolder;
  // 1. Driver mode, language code; no driver images yet.
  ctx.DriverMode = ADriverMode;
  const String lang = AnsiUpperCase(Trim(ALanguage));
  ctx.KMBase.reset();
  // 2. Operating-system version facts.
  win::OSVERSIONINFOEXW vi;
  const bool haveVersion = win::GetVersionExW(&vi) != 0;
  // 3. The thread's file-result cache.
  InitFileCache();
  // 4. Signature database, clean-file list, command-line parser (none loaded) and the neural
  // network. The parser comes from the investigation layer's factory; without one it stays absent.
  ctx.Antivirus = MakeOwnedNew<TAntivirus>(db);
  ctx.FileSignCheck = MakeOwnedNew<TFileSignCheck>(db);
  ctx.ParserAR.reset();
  if (Factories().CreateParserAR) ctx.ParserAR = Factories().CreateParserAR(db);
  ctx.WizardNeuralNetwork = MakeOwnedNew<TWizardNeuralNetwork>();
  InstallWizardNeuroRunner();
  InstallXMLFileFacts();
  SetTreatmentLinks();
  // 5. Drivers. Mode 0: the driver image database and the clients of our four drivers, installed
  // into the system folder + "Drivers\" on demand. Mode 1: the other product's driver through the
  // PDN clients, without images.
  if (ADriverMode == 0) {
    ctx.KMBase = MakeOwnedNew<TKMBase>(db);
    ctx.KMBase->LoadBinDatabase();
    const String drivers = GetSystemDir() + u"Drivers\\";
    ctx.Driver = MakeOwned<TQVTDriver>(std::make_unique<TQVTDriver>());
    ctx.Driver->KMBase = ctx.KMBase.get();
    ctx.Driver->SetDriverPath(drivers);
    QVTDriverSG().KMBase = ctx.KMBase.get();
    QVTDriverSG().SetDriverPath(drivers);
    ctx.DriverRK = MakeOwnedNew<TQVTDriverRK>();
    ctx.DriverRK->KMBase = ctx.KMBase.get();
    ctx.DriverRK->SetDriverPath(drivers);
    ctx.DriverBC = MakeOwned<TQVTDriverBC>(std::make_unique<TQVTDriverBC>());
    ctx.DriverBC->KMBase = ctx.KMBase.get();
    ctx.DriverBC->SetDriverPath(drivers);
  } else {
    ctx.Driver = MakeOwned<TQVTDriver>(std::make_unique<TQVTDriverPDN>());
    ctx.Driver->SetDriverPath(u"-");
    QVTDriverSG().KMBase = nullptr;
    QVTDriverSG().SetDriverPath(u"-");
    ctx.DriverRK.reset();
    ctx.DriverBC = MakeOwned<TQVTDriverBC>(std::make_unique<TQVTDriverBCPDN>());
    ctx.DriverBC->SetDriverPath(u"-");
  }
  // 6. Rule host and the script, keylogger, rootkit, macro and memory databases (not loaded).
  ctx.ESUserScript = MakeOwnedNew<TESUserScript>();
  ctx.KeyloggerBase = MakeOwnedNew<TKeyloggerBase>(db);
  ctx.RootkitBase = MakeOwnedNew<TRootkitBase>(db);
  ctx.OfficeMacroBase = MakeOwnedNew<TOfficeMacroBase>(db);
  ctx.SystemCheck = MakeOwnedNew<TSystemCheck>(db);
  ctx.SystemIPU = MakeOwnedNew<TSystemIPU>(db);
  ctx.SystemRepair = MakeOwnedNew<TSystemRepair>(db);
  ctx.MemScanBase = MakeOwnedNew<TMemScanBase>(db);
  ctx.StdScripts = MakeOwnedNew<TStdScripts>(db);
  ctx.BackupScripts = MakeOwnedNew<TBackupScripts>(db);
  // 7. Port descriptions.
  ctx.IpPortsDB = MakeOwnedNew<TIpPortsDB>(db);
  ctx.IpPortsDB->LoadBinDatabase();
  // 8. The decompressor and its unpacker libraries ("extract.qvt").
  ctx.Decompress = MakeOwnedNew<TQVTDecompress>(db);
  LoadUnpackerLibraries(*ctx.Decompress);
  // 9. Expert-system scripts (not loaded).
  ctx.ESSystem = MakeOwnedNew<TESSystem>(db);
  // 10. Language texts, the process-wide language code, the thread's translator.
  ctx.Translate = MakeOwnedNew<TTranslate>(db);
  ctx.Translate->LoadBinDatabase(lang);
  LanguageCode = lang;
  SetThreadTranslator(ctx.Translate.get());
  // 11. Manager configurations and product types.
  ctx.ManagerConfigs = MakeOwnedNew<TQVTManagerConfigs>(db);
  ctx.ManagerConfigs->LoadBinDatabase();
  ctx.WinTypesDecoder = MakeOwnedNew<TQVTWinTypesDecoder>(db);
  ctx.WinTypesDecoder->LoadBinDatabase();
  // 12. The detected-objects list and the XML logger (from the investigation layer's factory); the
  // deleted-files, script file-info, script data and quarantine filter lists are process-wide lists
  // of their own units, made on first use.
  ctx.VirFileList = MakeOwnedNew<TVirFileList>();
  ctx.XMLLogger.reset();
  if (Factories().CreateXMLLogger) ctx.XMLLogger = Factories().CreateXMLLogger();
  // 13. The older-Windows flag.
  gOlderWindows = haveVersion && vi.dwMajorVersion < 10;
}

bool ReloadDatabases() {
  TEngineContext& ctx = EngineContext();
  bool ok = true;
  auto load = [&ok](auto* holder, auto&& fn) {
    bool r = false;
    if (holder) {
      try {
        r = fn(*holder);
      } catch (...) {
        r = false;
      }
    }
    ok = ok && r;
  };
  load(ctx.Translate.get(), [](TTranslate& t) {
    t.ClearStaging();
    return t.LoadBinDatabase(LanguageCode);
  });
  load(ctx.ParserAR.get(), [](TParserAR& p) {
    const auto& reload = Factories().ReloadParserAR;
    return reload ? reload(p) : false;
  });
  load(ctx.BackupScripts.get(), [](TBackupScripts& d) { return d.LoadBinDatabase(); });
  load(ctx.StdScripts.get(), [](TStdScripts& d) { return d.LoadBinDatabase(); });
  load(ctx.SystemCheck.get(), [](TSystemCheck& d) { return d.LoadBinDatabase(); });
  load(ctx.SystemIPU.get(), [](TSystemIPU& d) { return d.LoadBinDatabase(); });
  load(ctx.SystemRepair.get(), [](TSystemRepair& d) { return d.LoadBinDatabase(); });
  load(ctx.RootkitBase.get(), [](TRootkitBase& d) { return d.LoadBinDatabase(); });
  load(ctx.KeyloggerBase.get(), [](TKeyloggerBase& d) { return d.LoadBinDatabase(); });
  load(ctx.MemScanBase.get(), [](TMemScanBase& d) { return d.LoadBinDatabase(); });
  load(ctx.Decompress.get(), [](TQVTDecompress& d) { return LoadUnpackerLibraries(d); });
  load(ctx.FileSignCheck.get(), [](TFileSignCheck& d) { return d.LoadBinDatabase(); });
  load(ctx.IpPortsDB.get(), [](TIpPortsDB& d) {
    d.PortDescrList.clear();
    return d.LoadBinDatabase();
  });
  // A loaded process-monitor driver is installed again from the reloaded "krnldrv.qvt".
  if (ctx.DriverRK && ctx.KMBase && ctx.DriverRK->Loaded() && ctx.KMBase->LoadBinDatabase())
    ctx.DriverRK->InstallDriver();
  ClearFileCache();
  return ok;
}
