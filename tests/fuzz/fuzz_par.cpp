// fuzz-libs: qvtdb_lib
// The command-line parser database and the parser: the input's first two bytes are the record
// count, the rest the decoded records; they are packed into the database's bytes, loaded by
// TParserAR, and the rules (whatever loaded) then parse a few command lines and the input's own
// text. Nothing may crash or hang. It all runs on a simulated machine without volumes: the parser
// asks for every name whether it is a file or a folder, and on this computer each question would
// be a path search on its disk; there each is answered from the path's form at once, so the rules
// and the splitting are what is explored. About 1,200 to 2,000 inputs a second under the
// sanitizers (was 430 to 700): the records are packed stored, each input frees what it allocated
// (else libFuzzer runs it again under the leak checker), and without rules the fixed lines, whose
// parse is then the same for every input, are parsed only once.
#include <cstdint>
#include <memory>
#include <string>

#include "investigation/zParserAR.h"
#include "platform/Machine.h"
#include "platform/RegistryStore.h"
#include "rtl/SysUtils.h"
#include "tools/qvtdb/DbWriter.h"

namespace {

// The machine the parse runs on: simulated, with no volume at all, so that every name the parser
// asks about is answered at once, without a look at any disk.
std::unique_ptr<platform::Machine> EmptyMachine() {
  auto m = std::make_unique<platform::Machine>();
  m->kind = platform::MachineKind::Simulated;
  m->os.computerName = u"FUZZ";
  platform::AttachRegistry(*m);
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool machine = [] {
    platform::ExchangeCurrent(EmptyMachine());
    return true;
  }();
  (void)machine;
  if (size < 2) return 0;
  qvtdb::DbOptions o;
  o.recordCount = int32_t(data[0] | (data[1] << 8));
  o.level = 0;  // stored: the rules are what is explored, not the compressor
  const TBytes records(data + 2, data + size);
  // One parser for the run (its folder list is made once); each input brings its own rules.
  static TParserAR parser(u"C:\\");
  parser.ClearLastError();
  parser.LoadBinDatabaseData(qvtdb::PackDatabase(records, o), u"par.qvt", true);
  String own((size - 2) / 2, u' ');
  for (size_t i = 0; i < own.size(); ++i)
    own[i] = char16_t(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
  const auto parse = [&](const String& line) {
    parser.Parse(line, true);
    String s = line;
    parser.Prepare(s);
    parser.GenerateNoTrimMap(line);
  };
  // The fixed lines: without rules their parse is the same for every input, so it is done for the
  // first input without rules only. The input's own text is parsed every time.
  static const String kLines[] = {u"rundll32 shell32.dll,Control_RunDLL x.cpl",
                                  u"\"C:\\Program Files\\App\\a.exe\" /x > log.txt;b.exe"};
  static bool fixedWithoutRules = false;
  const bool rules = !parser.ParserARRules.empty();
  if (rules || !fixedWithoutRules) {
    for (const String& line : kLines) parse(line);
    fixedWithoutRules = fixedWithoutRules || !rules;
  }
  parse(own);
  // The input's rules and names go with it: an input that left allocations behind would be run
  // again under the leak checker.
  parser.ParserARRules = {};
  parser.ParsedNames = TParsedNames();
  return 0;
}
