#pragma once
// TAutorunInvestigate: every autostart entry of the machine as items. Registry values and keys
// that start programs or load libraries (Run keys, Winlogon, services' libraries, providers...),
// in the native and, on 64-bit Windows, the 64-bit view, for the machine, the current user and
// every other user hive mounted under HKEY_USERS; startup folders and the shortcuts in them; the
// legacy INI values and batch file. Each entry records where it lives (X1 to X4), how it is
// deleted or reset (the operation string) and the file it starts, one item per file of its
// command line. Switched-off entries live in the twin location (the key or folder name with "-"
// appended), which is read with every location.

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
  bool Refresh() override;
  // Delete step by DeleteMode, then reset step by RestoreMode, in the view of the pass that found
  // the entry; 1 when the item is missing or has no Is64, else 0.
  Integer DeleteItem(const String& AItemUID) override;
  // Checks only: 1 when the item is missing, lacks Enabled or BinFile, or is already enabled
  // (disabled); else 0.
  Integer EnableItem(const String& AItemUID) override;
  Integer DisableItem(const String& AItemUID) override;
  // Deletes every item whose BinFile (trimmed, lower-cased) contains the name; true when at least
  // one entry was deleted or reset.
  bool DeleteByBinaryName(const String& ABinaryName) override;
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

  // When set, registry changes of DeleteItem are recorded in this undo store first (not owned).
  TZBackupEngine* BackupEngine = nullptr;

 private:
  // One location step of the tables.
  void AddAutorunItem(std::unique_ptr<TInvestigateItem> AItem, Cardinal AGroup, const String& AOps);
  bool ScanRegKey(win::HKEY ARoot, const String& AKey, Integer AMode, const String& AOps,
                  Cardinal AGroup);
  bool ScanRegKeyOnce(win::HKEY ARoot, const String& AKey, Integer AMode, const String& AOps,
                      Cardinal AGroup);
  bool ScanRegValue(win::HKEY ARoot, const String& AKey, Integer AMode, const String& AOps,
                    Cardinal AGroup, const String& AValueName);
  bool ScanRegValueOnce(win::HKEY ARoot, const String& AKey, Integer AMode, const String& AOps,
                        Cardinal AGroup, const String& AValueName);
  bool ScanRegMultyValue(win::HKEY ARoot, const String& AKey, const String& ASeparators,
                         const String& AOps, Cardinal AGroup, const String& AValueName);
  bool ScanRegMultyValueOnce(win::HKEY ARoot, const String& AKey, const String& ASeparators,
                             const String& AOps, Cardinal AGroup, const String& AValueName);
  bool ScanRegMultySZValue(win::HKEY ARoot, const String& AKey, const String& AOps, Cardinal AGroup,
                           const String& AValueName);
  bool ScanRegMultySZValueOnce(win::HKEY ARoot, const String& AKey, const String& AOps,
                               Cardinal AGroup, const String& AValueName);
  bool ScanDir(const String& AFolder, Cardinal AGroup, const String& AOps);
  bool ScanShellLink(const String& AFileName, Cardinal AGroup, const String& AOps);
  bool ScanIniValue(const String& AIniFile, const String& ASection, const String& AOps,
                    Cardinal AGroup, const String& AKey);

  // Subkey readers: every subkey of AKey (and, for each, the relative keys in ASubPaths; an empty
  // entry is the subkey itself) holding one of the values gets the value step (ASeparators empty:
  // ScanRegValue with AMode; else ScanRegMultyValue).
  void ScanSubKeys(win::HKEY ARoot, const String& AKey, const std::vector<String>& ASubPaths,
                   const std::vector<String>& AValues, Integer AMode, const String& ASeparators,
                   const String& AOps, Cardinal AGroup);
  // Direct subkey items: one item per subkey whose value names a file (resolved with ".dll"
  // when AResolveDll).
  void ScanSubKeyItems(win::HKEY ARoot, const String& AKey, const String& AValueName,
                       bool AResolveDll, Cardinal AGroup, const String& AExceptionTag);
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
};

// The list text of a mode-11 deletion: every whole entry equal to AEntry (without case; entries
// bounded by the text's ends, a blank, a comma or a semicolon) removed with the one character after
// it, the rest trimmed. ARemoved is set to the number of entries removed.
String RemoveListEntry(const String& AText, const String& AEntry, int& ARemoved);
