// fuzz-libs: scripting
// The script file buffer over any file: the first 56 bytes are seven 64-bit numbers (the slice's
// offset and length, the positions of a byte, word, dword and string read, and the string's
// length), the next byte the length of a search signature whose characters the following bytes pick
// from the signature alphabet, the rest the file. A script loads the slice and runs every read and
// the signature search at those numbers (and at the negatives). Every read stays in the buffer; the
// search ends in time whatever the signature.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

namespace {

int64_t Num(const uint8_t* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, 8);
  return int64_t(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 57) return 0;
  int64_t n[7];
  for (int i = 0; i < 7; ++i) n[i] = Num(data + 8 * i);
  static const char kAlphabet[] = "0123456789ABCDEFaf?*!~, ";
  const size_t sigLen = std::min<size_t>(data[56], size - 57);
  std::string sig;
  for (size_t i = 0; i < sigLen; ++i) sig += kAlphabet[data[57 + i] % (sizeof kAlphabet - 1)];
  const String file =
      fuzzsupport::WriteScratch("buffer.bin", data + 57 + sigLen, size - 57 - sigLen);
  auto num = [](int64_t v) {
    // The script's integer literals: the lowest one is written as an expression.
    return v == INT64_MIN ? std::string("(-9223372036854775807 - 1)") : std::to_string(v);
  };
  std::string script = "var s: string; i: Int64;\nbegin\n  LoadFileToBufferEx('" +
                       UTF8Encode(file) + "', " + num(n[0]) + ", " + num(n[1]) + ");\n";
  for (const std::string& p : {num(n[2]), num(n[3]), num(n[4]), num(n[5])})
    script += "  i := GetBufferByte(" + p + ") + GetBufferWord(" + p + ") + GetBufferDWord(" + p +
              ");\n  s := GetBufferStr(" + p + ", " + num(n[6]) + ");\n";
  script += "  i := SearchSign('" + sig + "', " + num(n[2]) + ", " + num(n[6]) + ");\n";
  script += "  i := SearchSign('" + sig + "', 0, 0);\n";
  script += "  LoadFileToBuffer('" + UTF8Encode(file) + "');\n  i := GetBufferSize;\nend.\n";
  TQvtUserScript host;
  host.ExecuteScript(u"", UTF8ToString(script), u"", false);
  return 0;
}
