// fuzz-libs: qvtdb_lib
// The keylogger ("keylogger.qvt") and rootkit ("rootkit.qvt") databases on any records: byte 0
// picks the reader, the rest is a database as FuzzSupport.h packs it (the second count is the
// rootkit database's parameter count). The look-ups the searches make run on what loaded.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "engine/zKeyloggerRootkitDB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const String file = fuzzsupport::PackedDatabase("kr.qvt", data + 1, size - 1, 0);
  if (data[0] & 1) {
    TRootkitBase db(u"");
    db.LoadBinDatabaseFile(file, true);
    for (const auto& s : db.Setup) db.GetParam(s.ParamName);
    db.GetParam(u"MISSING");
  } else {
    TKeyloggerBase db(u"");
    db.LoadBinDatabaseFile(file, true);
    for (int i = 0; i < db.SysDLL.Count(); ++i)
      if (db.SysDLL.IndexOf(db.SysDLL.Strings(i)) > i) abort();
  }
  return 0;
}
