// fuzz-libs: qvtdb_lib
// The kernel driver image database ("krnldrv.qvt", key row 1) on any records, as FuzzSupport.h
// packs them; every loaded driver's link is looked up as the driver classes do before they write
// an image (names are stored in upper case, so a record of another case is simply not found).
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/zKMBase.h"
#include "rtl/CodePages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String file = fuzzsupport::PackedDatabase("krnldrv.qvt", data, size, 1);
  TKMBase db(u"");
  db.LoadBinDatabaseFile(file, true);
  String link;
  for (const auto& d : db.Driver) db.GetDriverLink(AnsiToString(d.Naim), 0, link);
  db.GetDriverLink(u"NO SUCH DRIVER", 0, link);
  return 0;
}
