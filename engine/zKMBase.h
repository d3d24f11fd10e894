#pragma once
// The kernel driver image database "krnldrv.qvt" (key-table row 1): the images of the system's
// drivers by name, written to the file a driver class chose when it installs its driver.

#include <cstdint>
#include <vector>

#include "platform/WinNative.h"
#include "rtl/RtlTypes.h"

// Images of the simulated drivers begin with "MZ" and hold this marker, followed by the driver's
// name and its link name (each ending with a zero byte); the simulated kernel recognises a driver
// file by it.
using platform::kSimDriverMarker;

struct TDriverRec {
  AnsiString Naim;      // upper case, trimmed
  AnsiString LinkName;  // trimmed
  TBytes BinFile;
  uint32_t OS_Code = 0;
};

class TKMBase {
 public:
  explicit TKMBase(const String& ADatabasePath);
  // Empties the list and loads the folder + "krnldrv.qvt".
  bool LoadBinDatabase();
  // Appends the records; a body that ends early answers false, the records read before it stay.
  bool LoadBinDatabaseFile(const String& AFileName, bool AMainBase);
  // Creates the folder of AFilename, then writes the first image of the driver's name to it. False
  // (and an empty link) when the name is not there; true with the link name otherwise, also when
  // the file could not be written. ASO_Ver takes no part in the choice.
  bool CreateDriverFile(const String& ADriver, const String& AFilename, Integer ASO_Ver,
                        String& ALinkName);
  bool GetDriverLink(const String& ADriver, Integer ASO_Ver, String& ALinkName) const;
  void AddError(const String&) {}

  std::vector<TDriverRec> Driver;

 private:
  String FDatabasePath;
  const TDriverRec* Find(const String& ADriver) const;
};
