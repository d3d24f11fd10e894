#pragma once
// What the two Winsock catalog collectors share: the catalogs below the WinSock2 Parameters key
// (the catalog key named by a value of the Parameters key, its entry lists "Catalog_Entries" and
// "Catalog_Entries64" of entry keys numbered with 12 digits from 1 upward, and the count values
// "Num_" + entry list name), the collection of one item per entry key, the check of a catalog for
// damage (missing libraries, wrong or missing counts, gaps in the numbering), its repair
// (REGEDIT4 backup of the whole Parameters key, deletion of the entries whose library is missing,
// renumbering) and the entry points that check, repair or clean both catalogs together.
//
// Deleting entries (one item, or every entry of one library) renumbers the entry list it leaves
// behind and corrects its count, so that the catalog stays without gaps; the items are collected
// anew afterwards.

#include "investigation/zInvestigate.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class TRegistry;

// The key holding the catalogs, below HKEY_LOCAL_MACHINE.
inline constexpr char16_t WinSockParametersKey[] =
    u"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters";
// The entry lists: native, and 64-bit on 64-bit Windows.
inline constexpr char16_t LSPNativeEntries[] = u"Catalog_Entries";
inline constexpr char16_t LSP64Entries[] = u"Catalog_Entries64";

// The 12-digit, zero-padded name of entry number ANumber.
String LSPEntryKeyName(Integer ANumber);
// The XML piece "RegKey=" + the quoted RegRoot + "\" + RegKey of an entry item (entities escaped,
// never base64, so the key reads the same in every XML mode).
String LSPRegKeyXML(const TInvestigateItem& AItem);

class TLSPCatalogInvestigate : public TBaseInvestigate {
 public:
  // The entries of the current catalog: the native entry list, and on 64-bit Windows the 64-bit
  // one in the 64-bit file view. Answers true.
  bool Refresh() override;
  // Needs "RegRoot:S,RegKey:S": deletes the entry key with its subkeys; the entry list is then
  // renumbered and the items collected anew (every UID changes). 0; 1 for an unknown item or a
  // missing attribute.
  Integer DeleteItem(const String& AItemUID) override;
  TDeleteTarget DeleteItemTarget(const String& AItemUID) override;
  // Deletes every entry whose library is ABinaryName (the full path, or the file name alone when
  // ABinaryName has no folder; case-insensitive), after the backup of the whole Parameters key
  // into the day folder of the "BackUp" store; renumbers and collects anew. True when entries
  // were deleted; false when none matched or the backup failed (then nothing is changed).
  bool DeleteByBinaryName(const String& ABinaryName) override;

  // Refresh; with a backup folder the REGEDIT4 backup "SPI_" + date and time + ".reg" of the whole
  // Parameters key (a failed backup ends here, changing nothing); then the entries whose library is
  // missing are deleted, both entry lists renumbered, the mode left native and the items collected
  // anew. Answers false.
  bool AutoRepair(const String& ABackUpPath);
  // Refresh, then one translated line per fault of each entry list appended to AList; the number
  // of lines added.
  Integer SearchErrors(TStrings& AList);
  // The backup file the last AutoRepair or DeleteByBinaryName wrote; empty when none was written.
  const String& LastBackupFile() const { return FLastBackupFile; }

 protected:
  // ACatalogValue: the value of the Parameters key that names the catalog key; ARestoreMode:
  // Refresh and SearchErrors restore the redirectors mode they found (else they leave it native).
  TLSPCatalogInvestigate(String ACatalogValue, String AQRComment, bool ARestoreMode);
  // Reads the entry key that AReg has open into AItem (BinFile and the collector's attributes).
  virtual void ReadEntry(TRegistry& AReg, TInvestigateItem& AItem) = 0;
  // A library name without drive completed with the system folder when the file exists there.
  static String CompleteWithSystemDir(const String& AFileName);
  // The catalog key name of the last Refresh (empty when the value was missing).
  String FCatalogName;

 private:
  void ScanCatalog(const String& AEntriesKey);
  // Moves the numbered entries of one list (those not in ARemoved) to 1, 2, 3... and writes the
  // count value; answers the count.
  Integer RenumberCatalog(const String& AEntriesKey, const TStrings& ARemoved);
  Integer CheckCatalog(TStrings& AList, const String& AEntriesKey);
  // Renumbers both entry lists (the 64-bit one only on 64-bit Windows), each in its mode.
  void RenumberAll(const TStrings& ARemoved);
  String CatalogKey() const;
  void RestoreMode(uint8_t ASaved) const;

  String FCatalogValue;
  String FQRComment;
  bool FRestoreMode;
  String FLastBackupFile;
};

// Writes the REGEDIT4 backup of the whole Parameters key (its deletion line first, so importing it
// restores both catalogs as they were) into AFolder (created when missing) as "SPI_" +
// "YYYYMMDD_HHNNSS" + ".reg", created new ("_1", "_2"... appended when that name exists). Answers
// the file name; raises Exception when the file cannot be written.
String WriteSPIBackup(const String& AFolder);

// The day folder of the "BackUp" store, where the scan's Winsock stage and the scripts keep the
// catalog backups.
String SPIBackupFolder();

// Both collectors side by side, as the scan's Winsock stage and the scripts use them:
// the faults of both catalogs (name-space first) appended to AList; their number.
Integer SearchSPIErrors(TStrings& AList);
// The repair of both catalogs: the name-space collector with ABackUpPath (its backup holds both
// catalogs), then the protocol collector without a backup.
void AutoRepairSPI(const String& ABackUpPath);
// The entries of both catalogs whose library is ALibrary (path macros expanded) deleted,
// name-space first; true when any was deleted.
bool DeleteSPIByFileName(const String& ALibrary);
