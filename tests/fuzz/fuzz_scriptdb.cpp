// fuzz-libs: qvtdb_lib
// The script databases (system check, IPU, repair, standard, expert-system rules, backup scripts
// and a wizard database) on any records: byte 0 picks the reader, the rest is a database as
// FuzzSupport.h packs it. What loads is expanded as the runners expand it before they run it.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "core/zPackedText.h"
#include "engine/zScriptDB.h"

namespace {

template <class T>
void ExpandAll(const std::vector<T>& scripts) {
  for (const auto& s : scripts) {
    ExpandPackedString(s.CompressedName);
    ExpandPackedString(s.CompressedText);
  }
}

template <class Db>
void Load(const String& file, std::vector<TQVTSysChkScript>& (*list)(Db&)) {
  Db db(u"");
  db.LoadBinDatabaseFile(file, true);
  ExpandAll(list(db));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int which = data[0] % 7;
  // The backup scripts use the managers' key row, a wizard database the custom row, the others
  // the general one.
  const int row = which == 5 ? 3 : which == 6 ? 4 : 0;
  const String file = fuzzsupport::PackedDatabase("script.qvt", data + 1, size - 1, row);
  switch (which) {
    case 0:
      Load<TSystemCheck>(
          file, [](TSystemCheck & d) -> auto& { return d.CheckScripts; });
      break;
    case 1:
      Load<TSystemIPU>(
          file, [](TSystemIPU & d) -> auto& { return d.CheckScripts; });
      break;
    case 2:
      Load<TSystemRepair>(
          file, [](TSystemRepair & d) -> auto& { return d.RepairScripts; });
      break;
    case 3:
      Load<TStdScripts>(
          file, [](TStdScripts & d) -> auto& { return d.Scripts; });
      break;
    case 4:
      Load<TESSystem>(
          file, [](TESSystem & d) -> auto& { return d.ESScripts; });
      break;
    case 5:
      Load<TBackupScripts>(
          file, [](TBackupScripts & d) -> auto& { return d.BackupScripts; });
      break;
    default: {
      TCustomScripts db;
      db.LoadBinDatabase(file);
      ExpandAll(db.Scripts);
    }
  }
  return 0;
}
