// fuzz-libs: engine
// The mail splitter (headers, comments, RFC 2231 parameters, boundaries, nesting) and the part
// decoders on arbitrary files, the mail recogniser, the uuencoded-block finder (every block inside
// the text) and the uudecoder on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  const std::string text(reinterpret_cast<const char*>(data), size);
  UUDecodeText(text);
  for (bool strict : {false, true})
    for (const TUUBlock& b : FindUUBlocks(text, strict))
      if (b.Start > text.size() || b.Length > text.size() - b.Start) std::abort();
  LooksLikeMailHeader(data, size);
  return 0;
}
