// fuzz-libs: core
// The XML reader on arbitrary text (as ANSI bytes and as UTF-16), with every typed read and the
// path search on what it built; also the language and lookup database readers' text helpers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/zHash.h"
#include "core/zxml.h"
#include "rtl/CodePages.h"

namespace {

void Walk(const TXMLToken* t, int depth) {
  if (!t || depth > TXMLParser::MaxDepth + 2) return;
  t->ReadString(u"a", u"");
  t->ReadInteger(u"a", 0);
  t->ReadFloat(u"a", 0);
  t->ReadBool(u"a", false);
  t->GetFullText();
  t->UpperTokenName();
  for (int i = 0; i < t->SubNodes().Count(); ++i) Walk(t->SubNodes().GetToken(i), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  TXMLParser p;
  p.ParseXML(CodePageToString(bytes, 1252));
  Walk(p.XMLRootToken(), 0);
  p.SearchToken(u"a\\b\\c");
  String wide;
  for (size_t i = 0; i + 1 < size; i += 2) wide += char16_t(data[i] | (data[i + 1] << 8));
  TXMLParser q;
  q.ParseXML(wide);
  Walk(q.XMLRootToken(), 0);
  DecodeBase64(EncodeBase64(bytes));
  DecodeBase64(bytes);
  return 0;
}
