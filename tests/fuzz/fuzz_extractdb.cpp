// fuzz-libs: qvtdb_lib
// The unpacker library database ("extract.qvt") on any records, as FuzzSupport.h packs them: the
// records load, and every library named "UNRAR" is mapped as the archive kernel maps it (nothing
// of it runs); the database is then cleared again.
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/zQVTDecompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String file = fuzzsupport::PackedDatabase("extract.qvt", data, size, 0);
  TQVTDecompress d(u"");
  if (d.LoadBinDatabaseFile(file, true)) d.MapUnpackLibraries();
  d.ClearDatabase();
  return 0;
}
