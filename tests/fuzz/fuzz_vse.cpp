// fuzz-libs: scripting qvtdb_lib
// The command reference database: the input's first two bytes are the record count, the rest the
// decoded records; they are packed into "vse.qvt" and read by TVSEData, whose keyword text is then
// built. Nothing may crash or hang.
#include <cstdint>
#include <string>

#include "rtl/SysUtils.h"
#include "scripting/zVSEData.h"
#include "tests/fuzz/FuzzStreams.h"
#include "tools/qvtdb/DbWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string folder = FuzzFolder("vse");
  qvtdb::DbOptions o;
  o.recordCount = int32_t(data[0] | (data[1] << 8));
  o.minVersion = 5.0;
  o.row = 2;
  const TBytes file = qvtdb::PackDatabase(TBytes(data + 2, data + size), o);
  std::string error;
  if (!qvtdb::WriteOutput(folder + "/vse.qvt", file, error)) return 0;
  TVSEData reference(UTF8ToString(folder + "/"));
  reference.LoadBinDatabase();
  VSEKeywordText(reference);
  return 0;
}
