#pragma once
// The engine thread context: one block of slots per thread, all empty on a fresh thread. Every
// subsystem reads and writes the slots of its own objects on the calling thread's context; only the
// user-interface thread gets a filled one (engine start fills it). The context knows the objects it
// holds only by name, so that core does not depend on the layers above it; an owned slot carries
// the deleter of the type that filled it.

#include <memory>
#include <utility>
#include <vector>

#include "rtl/RtlTypes.h"

class TTranslate;
class TLogger;
class TzProgress;
class TIpPortsDB;
class TQVTManagerConfigs;
class TQVTWinTypesDecoder;
class TQVTDriverRK;
class TQvtUserScript;
class TAntivirus;
class TFileSignCheck;
class TParserAR;
class TWizardNeuralNetwork;
class TKeyloggerBase;
class TRootkitBase;
class TOfficeMacroBase;
class TSystemCheck;
class TSystemIPU;
class TSystemRepair;
class TStdScripts;
class TBackupScripts;
class TKMBase;
class TQVTDriver;
class TQVTDecompress;
class TESSystem;
class TESUserScript;
class TMemScanBase;
class TVirFileList;
class TXMLLogger;
class TQVTDriverBC;
class TFileResultCache;  // core/zFileCache.h

// One entry of the system-check menu that scripts fill.
struct TScriptCmdDescr {
  String Name;
  String CmdText;
  Integer AddMode = 0;
};

// Deleter of a slot whose type is only declared here: set by MakeOwned where the type is complete.
template <class T>
struct TSlotDeleter {
  void (*Free)(T*) = nullptr;
  void operator()(T* p) const {
    if (Free) Free(p);
  }
};

template <class T>
using TOwned = std::unique_ptr<T, TSlotDeleter<T>>;

// Wraps an object for an owned slot; call it where T is a complete type.
template <class T>
TOwned<T> MakeOwned(std::unique_ptr<T> p) {
  return TOwned<T>(p.release(), TSlotDeleter<T>{[](T* q) { std::default_delete<T>()(q); }});
}

template <class T, class... Args>
TOwned<T> MakeOwnedNew(Args&&... args) {
  return MakeOwned(std::make_unique<T>(std::forward<Args>(args)...));
}

struct TEngineContext {
  // The current translator (not owned; normally the language texts below).
  TTranslate* Translator = nullptr;
  // Log set-up: the spool log file name and the thread's logger and progress object.
  String SpoolLogFileName;
  TOwned<TLogger> Logger;
  TOwned<TzProgress> Progress;
  // Set by Stop and Pause; tested by every scan, check and batch loop.
  bool STOP = false;
  bool PAUSE = false;
  // Raised by every RequestEngineStop: a script run that began while STOP was still set from an
  // earlier stop tells a new stop request by it.
  uint32_t StopRequests = 0;
  // Engine objects (filled by engine start).
  TOwned<TIpPortsDB> IpPortsDB;
  TOwned<TTranslate> Translate;  // the language texts, owned
  Integer DriverMode = 0;        // 0 the system's own drivers, 1 the PDN variants
  TOwned<TQVTManagerConfigs> ManagerConfigs;
  TOwned<TQVTWinTypesDecoder> WinTypesDecoder;

  // Process-monitor driver (driver mode 0 only).
  TOwned<TQVTDriverRK> DriverRK;
  // The system-check menu that scripts fill.
  std::vector<TScriptCmdDescr> SysCheckMenu;
  // Keylogger-trace recording is off while this is above 0.
  Integer KeyloggerTraceSuspend = 0;
  // The file-result cache (made by InitFileCache) and its bypass flag.
  TOwned<TFileResultCache> FileCache;
  bool FileCacheBypass = false;
  // The main script host.
  TOwned<TQvtUserScript> MainUserScript;
  // XML text of the last system-check report.
  String LastSysCheckXML;
  // Databases, rule hosts, drivers and lists of the engine.
  TOwned<TAntivirus> Antivirus;
  TOwned<TFileSignCheck> FileSignCheck;
  TOwned<TParserAR> ParserAR;
  TOwned<TWizardNeuralNetwork> WizardNeuralNetwork;
  TOwned<TKeyloggerBase> KeyloggerBase;
  TOwned<TRootkitBase> RootkitBase;
  TOwned<TOfficeMacroBase> OfficeMacroBase;
  TOwned<TSystemCheck> SystemCheck;
  TOwned<TSystemIPU> SystemIPU;
  TOwned<TSystemRepair> SystemRepair;
  TOwned<TStdScripts> StdScripts;
  TOwned<TBackupScripts> BackupScripts;
  TOwned<TKMBase> KMBase;     // driver mode 0 only
  TOwned<TQVTDriver> Driver;  // the main driver (the PDN variant in driver mode 1)
  TOwned<TQVTDecompress> Decompress;
  TOwned<TESSystem> ESSystem;
  TOwned<TESUserScript> ESUserScript;
  TOwned<TMemScanBase> MemScanBase;
  TOwned<TVirFileList> VirFileList;
  TOwned<TXMLLogger> XMLLogger;
  TOwned<TQVTDriverBC> DriverBC;  // the boot-cleaner driver (the PDN variant in driver mode 1)
};

// The calling thread's context.
TEngineContext& EngineContext();
// True once the calling thread's context has been destroyed (the thread, or the program, ends).
bool EngineContextEnded();
// Stop and Exit: STOP is set and the stop request counted; every loop and every running script
// of the thread sees it.
void RequestEngineStop();
