#pragma once
// The signature database and the matching of file fingerprints: TAntivirus loads "main*.qvt",
// "daily.qvt" and "neural.qvt", holds the signatures in 128 size bands, the cure scripts and the
// neural profiles, and answers for a fingerprint whether it is a known virus (exact match), a
// suspicious near-match (partial match) or neither.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/zFileScanner.h"
#include "rtl/RtlTypes.h"

struct TVirusDescr {
  String Name;
  uint32_t SizeMin = 0;
  uint32_t SizeMax = 0;
  uint32_t Sign[4] = {0, 0, 0, 0};  // a word 0 is not compared
  uint8_t ScanFlags = 0;            // bit 0x10 forbids partial matches
  uint32_t Script = 0;              // cure-script id, 0 none
};

using TSignList = std::vector<TVirusDescr>;

// One size band. Its members are not held in a list of their own: every signature is stored
// once, in the compact arrays of TAntivirus, and the band's members are found through the index.
struct TSignListCluster {
  uint32_t SizeMinMin = 0;
  uint32_t SizeMinMax = 0;
  uint32_t SMin = 4294967295u;
  uint32_t Smax = 0;
  uint32_t SignCount = 0;
};

struct TQVTScript {
  uint32_t ScriptID = 0;
  AnsiString CompessedText;  // packed text
};

struct TQVTNeuro {
  String Name;
  AnsiString NeuroProfile;  // packed text
};

// Signature record flags.
constexpr uint8_t SIGF1_NAME_PREFIX = 0x01;
constexpr uint8_t SIGF1_SAME_NAME = 0x02;
constexpr uint8_t SIGF1_ONE_SIZE = 0x04;
constexpr uint8_t SIGF1_SIZE_DELTA = 0x08;
constexpr uint8_t SIGF1_NO_PARTIAL = 0x10;
constexpr uint8_t SIGF1_SCRIPT = 0x20;
constexpr uint8_t SIGF1_F2 = 0x80;
constexpr uint8_t SIGF2_SIZEMAX16 = 0x02;
constexpr uint8_t SIGF2_NO_SIGN0 = 0x04;  // 0x08, 0x10, 0x20 for Sign[1] to Sign[3]

class TAntivirus {
 public:
  static constexpr int kBandCount = 128;
  static constexpr uint32_t kBandWidth = 2048;

  explicit TAntivirus(const String& ADatabasePath);
  ~TAntivirus();
  TAntivirus(const TAntivirus&) = delete;
  TAntivirus& operator=(const TAntivirus&) = delete;

  bool ClearDatabase();
  // The full load. A main file that fails stops the main files after it; one whose body ends
  // before its records do (or whose cure scripts are cut) keeps what was read before the damage,
  // adds the "QVT-001" text to LastError and counts as loaded. LastError is empty after a load in
  // which every file was whole.
  bool LoadBinDatabase();
  bool LoadBinDatabaseFile(const String& AFileName, bool AMainBase);
  bool LoadBinNeuralFile(const String& AFileName, bool AMainBase);
  // LoadBinDatabaseFile over the bytes of a whole file already in memory (AFileName names it in
  // the error texts).
  bool LoadBinDatabaseData(TBytes AData, const String& AFileName, bool AMainBase);
  void ClasterizateDatabase();

  // 0 nothing found, 1 virus (exact match), 2 suspicious (partial match).
  int CheckFile(const TQVTFileInfo& PEFileInfo, TVirusDescr& AVirusDescr);

  String GetCureScript(uint32_t AScript) const;
  String GetNeuroProfile(const String& AName) const;
  // Calls a library's DllUnregisterServer. The platform offers no loading of Windows libraries,
  // so the library counts as one that cannot be loaded: false.
  bool UnregisterLibrary(const String& AFileName);

  void AddError(const String& AText);

  const String& VirusName() const { return FVirusName; }
  const String& LastError() const { return FLastError; }
  int EvLevel() const { return FEvLevel; }
  void SetEvLevel(int v) { FEvLevel = v; }
  TDateTime MainDBDate() const { return FMainDBDate; }
  TDateTime GetMaxDbDate() const { return MaxDbDate; }
  bool VirusUnregisterDLL() const { return FVirusUnregisterDLL; }
  const String& DatabasePath() const { return FDatabasePath; }

  uint32_t SignCount() const;
  int CureScrCount() const { return int(FScriptList.size()); }
  int NNCount() const { return int(FNeuroNets.size()); }
  String VirBaseDescription() const;

  // Band k, 1 to 128.
  const TSignListCluster& Cluster(int k) const { return SignListClusters[size_t(k - 1)]; }
  // The members of band k in their order (built on each call: for reports and tests).
  TSignList BandSignatures(int k) const;
  // Signatures loaded and not yet distributed into the bands.
  size_t PendingSignCount() const { return FClustered ? 0 : FSigns.size(); }

 private:
  // One signature as stored: its name (ANSI bytes) in the names block, its cure-script id in
  // the script table.
  struct TSign {
    uint32_t NameOff = 0;
    uint32_t SizeMin = 0;
    uint32_t SizeMax = 0;
    uint32_t Sign[4] = {0, 0, 0, 0};
    uint16_t NameLen = 0;
    uint8_t ScanFlags = 0;
    uint8_t HasScript = 0;
  };
  struct TIndex;

  static int BandOf(uint32_t sizeMin);
  TVirusDescr Describe(uint32_t index) const;
  uint32_t ScriptOf(uint32_t index) const;

  String FDatabasePath;
  // The signatures in load order, their names in one block, the ids of those with a cure script
  // (by signature, in order).
  std::vector<TSign> FSigns;
  std::string FNames;
  std::vector<std::pair<uint32_t, uint32_t>> FSignScripts;
  bool FClustered = false;
  std::vector<TQVTScript> FScriptList;
  std::vector<TQVTNeuro> FNeuroNets;
  String FVirusName;
  String FLastError;
  int FEvLevel = 0;
  TDateTime FMainDBDate = 0;
  TDateTime MaxDbDate = 0;
  bool FVirusUnregisterDLL = false;
  std::array<TSignListCluster, kBandCount> SignListClusters;
  std::unique_ptr<TIndex> FIndex;  // word index over the bands, built by ClasterizateDatabase

  void BuildIndex();
  static String PartialName(const String& name, const TQVTFileInfo& fi);
};
