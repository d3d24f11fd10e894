// fuzz-libs: core
// Snapshot files (.frz) from any bytes: the whole file as stored (checksum, unscrambling, inflate,
// both layouts), and the same bytes as an unpacked body behind a valid header, so that the record
// parser is reached without a matching checksum. A refused file leaves no tree behind; what loads
// saves and loads again.
//
// The snapshot unit lives in the shell library, which fuzz builds (without Qt) do not make; its two
// Qt-free sources are compiled into this target.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shell/uFileCountThread.cpp"
#include "shell/zZozizir.cpp"

namespace {

void Check(TZozizir& z, bool loaded) {
  if (!loaded) {
    if (!z.DirsArray.empty()) abort();
    return;
  }
  TMemoryStream out;
  z.SaveToStream(out);
  TZozizir again;
  if (!again.LoadFromStream(out)) abort();
  if (again.DirsArray.size() != z.DirsArray.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TZozizir z;
    TMemoryStream s(TBytes(data, data + size));
    bool ok = false;
    try {
      ok = z.LoadFromStream(s);
    } catch (const ESnapshotError&) {  // a loaded mask too long to save again
      return 0;
    }
    if (!ok) {
      if (!z.DirsArray.empty()) abort();
    } else {
      try {
        Check(z, true);
      } catch (const ESnapshotError&) {
      }
    }
  }
  if (size < 1) return 0;
  TZozizirHDR h;
  h.Version = (data[0] & 1) ? 4.0 : 5.0;
  h.RootDirCount = data[0] >> 1;
  uint8_t raw[TZozizirHDR::Size];
  h.Write(raw);
  TMemoryStream body;
  body.WriteBuffer(raw, TZozizirHDR::Size);
  body.WriteBuffer(data + 1, Int64(size - 1));
  TZozizir z;
  bool ok = h.Version < 5.0 ? z.LoadFromStream4(body) : z.LoadFromStream5(body);
  try {
    Check(z, ok);
  } catch (const ESnapshotError&) {
  }
  return 0;
}
