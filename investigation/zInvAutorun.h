#pragma once
// TAutorunInvestigate: every autostart entry of the machine as items. Registry values and keys
// that start programs or load libraries (Run keys, Winlogon, services' libraries, providers...),
// in the native and, on 64-bit Windows, the 64-bit view, for the machine, the current user and
// every other user hive mounted under HKEY_USERS; startup folders and the shortcuts in them; the
// legacy INI values and batch file. Each entry records where it lives (X1 to X4), how it is
// deleted or reset (the operation string) and the file it starts, one item per file of its
// command line. Switched-off entries live in the twin location (the key or folder name with "-"
// appended), which is read with every location.

#include <set>
#include <unordered_set>
#include <vector>

#include "investigation/zInvestigate.h"
#include "platform/WinReg.h"
#include "rtl/RtlTypes.h"

class TZBackupEngine;

// AUTORUNTYPE values.
constexpr Integer AR_TYPE_REGVALUE = 1;
constexpr Integer AR_TYPE_SHORTCUT = 2;
constexpr Integer AR_TYPE_FILE = 3;
constexpr Integer AR_TYPE_INI = 4;
constexpr Integer AR_TYPE_LIST = 11;
constexpr Integer AR_TYPE_MULTISZ = 12;

// Delete and reset modes of the operation string.
constexpr Cardinal AR_OP_REGVALUE = 1;
constexpr Cardinal AR_OP_FILE = 2;
constexpr Cardinal AR_OP_INI = 3;
constexpr Cardinal AR_OP_LIST = 11;
constexpr Cardinal AR_OP_MULTISZ = 12;
constexpr Cardinal AR_OP_KEY = 14;

class TAutorunInvestigate : public TBaseInvestigate {
 public:
  // Every registry value, list entry, folder file and INI value is one entry, listed once: a value
  // read under two names Windows takes for one (a key both registry views share, two spellings of
  // a key or value) gives one item; a key both views share is read in the 64-bit pass, the INI
  // files and the legacy batch file in the last pass. Entries of a location whose "-" twin is
  // read carry Enabled: 1 in the location, 0 in the twin.
  bool Refresh() override;
  // Delete step by DeleteMode, then reset step by RestoreMode, in the view of the pass that found
  // the entry; 0 when the entry is gone or reset (also by an earlier call), 1 when the item is
  // missing, has no Is64, or the entry is still there.
  Integer DeleteItem(const String& AItemUID) override;
  TDeleteTarget DeleteItemTarget(const String& AItemUID) override;
  // Moves the entry between its location and the "-" twin that Refresh reads (EnableMode and
  // DisableMode: 1 the registry value, 2 the file of a startup folder, 3 the INI value), in the
  // item's view, and updates X1/X2 (and BinFile of a plain file) and Enabled. 1 when the item is
  // missing, lacks Enabled or BinFile, is in the asked state already, offers no such move (no
  // twin is read for its location), or the move failed (nothing is overwritten; a half move is
  // undone).
  Integer EnableItem(const String& AItemUID) override;
  Integer DisableItem(const String& AItemUID) override;
  // Deletes every item whose BinFile is the named file (SameBinaryName); true when at least one
  // entry was deleted or reset.
  bool DeleteByBinaryName(const String& ABinaryName) override;
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

  // When set, registry changes of DeleteItem, EnableItem and DisableItem are recorded in this
  // undo store first (not owned).
  TZBackupEngine* BackupEngine = nullptr;

 private:
  // Where an entry stands: Enabled 1 in a location whose twin Refresh reads, 0 in the twin, -1
  // when no twin of the location is read; ListKey: the registry key (or INI section) whose twin
  // holds the switched-off entries, without its "-"; empty when the entry cannot be moved there.
  struct TTwinInfo {
    Integer Enabled = -1;
    String ListKey;
  };
  static TTwinInfo Main(const String& AListKey) { return {1, AListKey}; }
  static TTwinInfo TwinOf(const String& AListKey) { return {0, AListKey}; }
  // The suffix pass of a list key: its location for "", its twin for "-".
  static TTwinInfo BySuffix(const String& ASuffix, const String& AListKey) {
    return {ASuffix.empty() ? 1 : 0, AListKey};
  }
  static void ApplyTwin(TInvestigateItem& AItem, const TTwinInfo& ATwin);

  // True the first time an entry is met in this Refresh.
  bool FirstSight(const String& AIdentity) { return FSeen.insert(AIdentity).second; }
  // The identity of the key AReg has open; empty when this pass leaves the key to the 64-bit pass
  // (a key both views share, while that pass follows).
  String KeyToRead(TRegistry& AReg, win::HKEY ARoot, const String& AKey);

  // One location step of the tables.
  void AddAutorunItem(std::unique_ptr<TInvestigateItem> AItem, Cardinal AGroup, const String& AOps);
  bool ScanRegKey(win::HKEY ARoot, const String& AKey, Integer AMode, const String& AOps,
                  Cardinal AGroup);
  bool ScanRegKeyOnce(win::HKEY ARoot, const String& AKey, Integer AMode, const String& AOps,
                      Cardinal AGroup, const TTwinInfo& ATwin);
  bool ScanRegValue(win::HKEY ARoot, const String& AKey, Integer AMode, const String& AOps,
                    Cardinal AGroup, const String& AValueName);
  bool ScanRegValueOnce(win::HKEY ARoot, const String& AKey, Integer AMode, const String& AOps,
                        Cardinal AGroup, const String& AValueName, const TTwinInfo& ATwin);
  bool ScanRegMultyValue(win::HKEY ARoot, const String& AKey, const String& ASeparators,
                         const String& AOps, Cardinal AGroup, const String& AValueName);
  bool ScanRegMultyValueOnce(win::HKEY ARoot, const String& AKey, const String& ASeparators,
                             const String& AOps, Cardinal AGroup, const String& AValueName,
                             const TTwinInfo& ATwin);
  bool ScanRegMultySZValue(win::HKEY ARoot, const String& AKey, const String& AOps, Cardinal AGroup,
                           const String& AValueName);
  bool ScanRegMultySZValueOnce(win::HKEY ARoot, const String& AKey, const String& AOps,
                               Cardinal AGroup, const String& AValueName, const TTwinInfo& ATwin);
  bool ScanDir(const String& AFolder, Cardinal AGroup, const String& AOps, bool AEnabled);
  bool ScanShellLink(const String& AFileName, Cardinal AGroup, const String& AOps, bool AEnabled);
  bool ScanIniValue(const String& AIniFile, const String& ASection, const String& AOps,
                    Cardinal AGroup, const String& AKey);

  // Subkey readers: every subkey of AKey (and, for each, the relative keys in ASubPaths; an empty
  // entry is the subkey itself) holding one of the values gets the value step (ASeparators empty:
  // ScanRegValue with AMode; else ScanRegMultyValue), without the twin of the subkey.
  void ScanSubKeys(win::HKEY ARoot, const String& AKey, const std::vector<String>& ASubPaths,
                   const std::vector<String>& AValues, Integer AMode, const String& ASeparators,
                   const String& AOps, Cardinal AGroup, const TTwinInfo& ATwin);
  // Direct subkey items: one item per subkey whose value names a file (resolved with ".dll"
  // when AResolveDll).
  void ScanSubKeyItems(win::HKEY ARoot, const String& AKey, const String& AValueName,
                       bool AResolveDll, Cardinal AGroup, const String& AExceptionTag,
                       const TTwinInfo& ATwin);
  // The values of one key (and its subkeys) for the service event-log sources.
  void ScanEventLogKeys(const String& ASuffix);
  void ScanServiceDllKeys(const String& ASuffix);

  // The location groups of the passes.
  void ScanServiceLocations();
  void ScanShellFolderStartups();
  void ScanStartupFolderPair(const String& AFolder, Cardinal AGroup, Cardinal ATwinGroup);
  void ScanRegistryLocations();
  void ScanAutorunRegKeys(win::HKEY ARoot, const String& APrefix, Cardinal AGroup);
  void ScanSystemValues(win::HKEY ARoot, const String& APrefix, Cardinal AGroup);
  void ScanMiscLocations();
  void ScanTailLocations();
  void ScanIniLocations();
  void ScanLegacyBatchFile();
  void ScanLegacyStartupFolders();

  // The delete and reset steps of DeleteItem.
  bool DeleteStep(TInvestigateItem& AItem);
  bool ResetStep(TInvestigateItem& AItem);
  // EnableItem and DisableItem; the three moves.
  Integer SwitchItem(const String& AItemUID, bool AEnable);
  // Each answers the entry's new key, folder and file, or section.
  bool MoveRegistryEntry(const TInvestigateItem& AItem, bool AEnable, String& AKey);
  bool MoveFolderEntry(const TInvestigateItem& AItem, bool AEnable, String& AFolder, String& AFile);
  bool MoveIniEntry(const TInvestigateItem& AItem, bool AEnable, String& ASection);

  // entries met in this Refresh (identities share long beginnings: found by their hash)
  std::unordered_set<String> FSeen;
  bool FSharedToLaterPass = false;  // the 32-bit pass leaves shared keys to the 64-bit one
};

// The list text of a mode-11 deletion: every whole entry equal to AEntry (without case; entries
// bounded by the text's ends, a blank, a comma or a semicolon) removed with the one character after
// it, the rest trimmed. ARemoved is set to the number of entries removed.
String RemoveListEntry(const String& AText, const String& AEntry, int& ARemoved);
