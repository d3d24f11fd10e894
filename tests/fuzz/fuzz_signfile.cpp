// fuzz-libs: engine
// Signed-file readers on arbitrary bytes: the DER reader, the certificate table, the PKCS #7
// signature and signer facts of a PE file, and the clean-file records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "core/zDer.h"
#include "core/zSignInfo.h"
#include "core/zWinTrust.h"
#include "engine/zFileSignCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDerReader r(data, size);
  TDerItem item;
  while (r.Next(item))
    if (item.Data < data || item.Data + item.Size > data + size) abort();
  TFileSignList list;
  DecodeFileSignRecords(data, size, uint32_t(size), list);
  static const std::string path = fuzzsupport::ScratchHostPath("signfile.exe");
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  const String name = UTF8ToString(path);
  WinTrustAnchors() = u"/nonexistent";
  VerifyEmbeddedSignature(name);
  TSignCheckResult res;
  GetFileSignInfo(name, res);
  return 0;
}
