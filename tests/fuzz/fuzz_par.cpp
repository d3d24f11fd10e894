// fuzz-libs: qvtdb_lib
// The command-line parser database and the parser: the input's first two bytes are the record
// count, the rest the decoded records; they are packed into a database file, loaded by TParserAR,
// and the rules (whatever loaded) then parse a few command lines and the input's own text. Nothing
// may crash or hang.
#include <cstdint>
#include <fstream>
#include <string>

#include "investigation/zParserAR.h"
#include "rtl/SysUtils.h"
#include "tests/fuzz/FuzzStreams.h"
#include "tools/qvtdb/DbWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string folder = FuzzFolder("par");
  qvtdb::DbOptions o;
  o.recordCount = int32_t(data[0] | (data[1] << 8));
  const TBytes records(data + 2, data + size);
  const TBytes file = qvtdb::PackDatabase(records, o);
  std::string error;
  if (!qvtdb::WriteOutput(folder + "/par.qvt", file, error)) return 0;

  TParserAR parser(UTF8ToString(folder + "/"));
  parser.LoadBinDatabase();
  String own((size - 2) / 2, u' ');
  for (size_t i = 0; i < own.size(); ++i)
    own[i] = char16_t(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
  for (const String& line :
       {String(u"rundll32 shell32.dll,Control_RunDLL x.cpl"),
        String(u"\"C:\\Program Files\\App\\a.exe\" /x > log.txt;b.exe"), own}) {
    parser.Parse(line, true);
    String s = line;
    parser.Prepare(s);
    parser.GenerateNoTrimMap(line);
  }
  return 0;
}
