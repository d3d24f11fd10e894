// fuzz-libs: engine qvt_testsupport
// Undo files (".zbk") on any bytes. Byte 0 picks the form: the rest as a whole file (its checksum
// made right when bit 1 is set, so that the descrambler and inflate are reached), or the rest
// as the decoded record body behind a valid header (record count from byte 1), so that the record
// reader is what the fuzzer explores. What loads saves and loads again with the same records, and
// the undo of its first change set replays against the in-memory registry of the host machine.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/zBackupEngine.h"
#include "core/zQVTKeys.h"
#include "rtl/Classes.h"
#include "support/ArcFixture.h"

namespace {

// A whole undo file for a decoded body, as the engine writes it.
TBytes WrapBody(const uint8_t* body, size_t size, uint32_t count, uint8_t code) {
  const std::string raw =
      testsupport::ZlibPack(std::string(reinterpret_cast<const char*>(body), size), -15);
  const TBytes packed(raw.begin(), raw.end());
  TBytes file(kBackupFileHeaderSize + packed.size(), 0);
  std::memcpy(file.data(), "BACKUP", 6);
  PutLE32(file.data() + 20, count);
  file[28] = code;
  for (size_t i = 0; i < packed.size(); ++i) {
    const uint32_t pos = uint32_t(kBackupFileHeaderSize + i);
    file[pos] = qvtkeys::BackupScrambleByte(packed[i], pos, code);
  }
  PutLE32(file.data() + 24, BackupFileChecksum(file.data(), file.size()));
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TBytes file;
  if (data[0] & 1) {
    file = WrapBody(data + 2, size - 2, data[1], data[0]);
  } else {
    file.assign(data + 1, data + size);
    if ((data[0] & 2) && file.size() >= kBackupFileHeaderSize)
      PutLE32(file.data() + 24, BackupFileChecksum(file.data(), file.size()));
  }
  TMemoryStream in;
  in.WriteBuffer(file.data(), Int64(file.size()));
  in.SetPosition(0);
  TZBackupEngine e;
  if (!e.LoadBackupDB(in)) {
    if (e.Count() != 0) abort();
    return 0;
  }
  TMemoryStream out;
  if (e.SaveBackupDB(out)) {
    TZBackupEngine again;
    if (!again.LoadBackupDB(out) || again.Count() != e.Count()) abort();
  }
  if (e.Count() > 0) e.UndoChanges(e.BackupDB()[0].BackupId, true);
  return 0;
}
