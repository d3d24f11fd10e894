// fuzz-libs: engine qvtdb_lib
// The archive kernel on arbitrary files: the input is written to a file and handed to ScanFile,
// which picks the unpacker by the file's signature (ZIP with its Deflate64 and Implode members,
// RAR with its block list, CAB, GZIP, TAR and the others); every member is scanned again, as the
// scan run does. The stand-in "UNRAR" library is mapped, so RAR goes through the RAR entry
// points. Budgets are small to keep runs fast; nothing may crash, hang or be left behind.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/zFileScanner.h"
#include "engine/zQVTDecompress.h"
#include "rtl/SysUtils.h"
#include "tools/qvtdb/ExtractDb.h"

namespace {

struct TKernel {
  std::string dir;
  TQVTDecompress d{u""};
  TKernel() {
    char tmpl[] = "/tmp/qvt-fuzz-archive-XXXXXX";
    dir = mkdtemp(tmpl);
    d.SetTempPath(UTF8ToString(dir + "/"));
    d.DetectMailBomb = true;
    d.MaxMemberSize = 8 << 20;
    d.MaxScanBytes = 32 << 20;
    d.AddUnpackCode("UNRAR", qvtdb::BuildUnrarStub());
    d.MapUnpackLibraries();
    d.SetOnQVTFileExtracted([this](const TQVTArcInfoArray& chain) {
      TFileScanner fs;
      if (CheckMember(fs, chain.back())) d.ScanFile(chain.back().TmpFileName, fs, chain);
      return false;
    });
    d.SetOnQVTExtractLog([](const String&, Integer) { return true; });
  }
  ~TKernel() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TKernel k;
  const std::string file = k.dir + "/input";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  TFileScanner fs;
  if (fs.CheckFile(UTF8ToString(file))) k.d.ScanFile(UTF8ToString(file), fs, {});
  if (k.d.IterationLevel() != 0) abort();
  // Every member's temporary file is gone again.
  for (const auto& e : std::filesystem::directory_iterator(k.dir))
    if (e.path().filename() != "input") abort();
  return 0;
}
