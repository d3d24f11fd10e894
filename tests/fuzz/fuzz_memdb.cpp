// fuzz-libs: qvtdb_lib
// The memory-signature ("neuralm.qvt") and detection-rule ("neurald.qvt") databases on any
// records: byte 0 picks the reader, the rest is a database as FuzzSupport.h packs it. The loaded
// signatures scan a buffer made of the input, the loaded rules are evaluated.
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/zMemScan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const String file = fuzzsupport::PackedDatabase("mem.qvt", data + 1, size - 1, 0);
  TMemScanBase db(u"");
  if (data[0] & 1) {
    db.LoadBinDatabaseFileD(file, true);
    db.Detect();
  } else if (db.LoadBinDatabaseFile(file, true)) {
    TBytes buf(data, data + size);
    if (buf.size() < TMemScanBase::kMinScanSize) buf.resize(TMemScanBase::kMinScanSize, 0);
    db.ScanBuf(buf);
  }
  return 0;
}
