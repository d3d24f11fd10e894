// fuzz-libs: engine
// The mail splitter and the part decoders on arbitrary files, and the uudecoder on the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/zEmailParser.h"
#include "rtl/Classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBytesStream in(TBytes(data, data + size));
  TEmailParser p;
  p.ParseEmail(in);
  for (const auto& part : p.MailParts) {
    TMemoryStream ms;
    p.ExtractToStream(part, ms);
  }
  UUDecodeText(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
