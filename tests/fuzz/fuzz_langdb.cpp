// fuzz-libs: qvtdb_lib
// The language texts ("lang_XX.qvt") on any records, as FuzzSupport.h packs them; the loaded
// table translates texts made of the input and of every key it holds (keys inside texts expand
// again, so a text that names itself must still end).
#include <cstdint>
#include <cstdio>

#include "FuzzSupport.h"
#include "core/zTranslateDB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String file = fuzzsupport::PackedDatabase("lang.qvt", data, size, 0);
  TTranslate t(u"");
  if (!t.LoadBinDatabaseFile(file, true)) return 0;
  t.BuildClusters();
  String text;
  for (size_t i = 0; i < size && i < 64; ++i) text += char16_t(data[i]);
  t.TranslateStr(u"$QVT" + text);
  for (const Word id : t.Keys()) {
    char key[16];
    std::snprintf(key, sizeof key, "$QVT%04u", unsigned(id % 10000));
    t.TranslateStr(UTF8ToString(key) + u" $QVT");
  }
  return 0;
}
