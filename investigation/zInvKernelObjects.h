#pragma once
// TKernelObjectsInvestigate: the kernel modules loaded in the system: first those the system's
// module list reports, then (on 32-bit Windows) those only the process-monitor driver sees. Item
// operation: deletion of the module's file.

#include <cstdint>
#include <vector>

#include "investigation/zInvestigate.h"

// One record of the system module information (native query class 11, 32-bit layout).
struct TSystemModuleRecord {
  Cardinal ImageBase = 0;
  Cardinal ImageSize = 0;
  Word LoadCount = 0;
  AnsiString FullPathName;  // up to its first zero byte
};

constexpr size_t kSystemModuleRecordSize = 284;

// Reads the records of a class-11 answer of ASize bytes: the 32-bit count, then the records; a
// count beyond the bytes given reads only the records that are there. False when fewer than four
// bytes are given.
bool ReadSystemModuleInformation(const uint8_t* AData, size_t ASize,
                                 std::vector<TSystemModuleRecord>& ARecords);

class TKernelObjectsInvestigate : public TBaseInvestigate {
 public:
  bool Refresh() override;
  // Deletes the BinFile file (64-bit file view for items with Is64); the redirectors mode is
  // native afterwards. 1 for an unknown item, one without BinFile, or a file that was not deleted.
  Integer DeleteItem(const String& AItemUID) override;
  TDeleteTarget DeleteItemTarget(const String& AItemUID) override;
  Integer EnableItem(const String& AItemUID) override;   // not offered
  Integer DisableItem(const String& AItemUID) override;  // not offered
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

 private:
  void ListSystemModules();
  void ListDriverOnlyModules();
  // The machine's device-driver list, where the module query is not answered.
  void ListDeviceDrivers();
  void AddModuleItem(Cardinal ABase, Cardinal ASize, Integer ALoadCount, const String& APath);
};
