// fuzz-libs: qvtdb_lib
// The signature reader and the matcher: the input is a decoded signature body (the first four
// bytes give the record count), packed into a valid container so that the record reader sees it;
// the loaded signatures are then matched against fingerprints taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/zAntivirus.h"
#include "tools/qvtdb/DbWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  qvtdb::DbOptions o;
  o.recordCount = int32_t(GetLE32(data));
  TBytes body(data + 4, data + size);
  TAntivirus av(u"/nonexistent/");
  av.LoadBinDatabaseData(qvtdb::PackDatabase(body, o), u"main.qvt", true);
  av.ClasterizateDatabase();
  for (size_t off = 4; off + 20 <= size; off += 20) {
    TQVTFileInfo fi;
    fi.Size = int32_t(GetLE32(data + off));
    for (int i = 0; i < 4; ++i) fi.Sign[i] = GetLE32(data + off + 4 + 4 * size_t(i));
    for (int ev = 0; ev < 4; ++ev) {
      av.SetEvLevel(ev);
      TVirusDescr d;
      int r = av.CheckFile(fi, d);
      if (r < 0 || r > 2 || (r == 0 && !av.VirusName().empty())) abort();
    }
    av.GetCureScript(GetLE32(data + off));
  }
  return 0;
}
