/*
 * Takes the version resource out of a PE file and answers questions about its texts and numbers.
 * Both constructors load a TPEFile and hand it to ReadFrom, which keeps the resource's bytes in
 * FBuffer, decodes the fixed block and picks the first translation. The named getters go through
 * GetValue, which looks the text up in FBuffer at each call, so a translation chosen later takes
 * effect at once.
 */
#include "core/zVersionInfo.h"

#include "core/zPEFile.h"

namespace {

// Fills from the last place backwards, four bits a step, so leading zeros stay: 0x040904B0 gives
// "040904B0". GetValue needs exactly eight digits, as they name a block of the resource.
String Hex8(uint32_t v) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  String s(8, u'0');
  for (int i = 7; i >= 0; --i, v >>= 4) s[size_t(i)] = digits[v & 15];
  return s;
}

String Num(uint32_t v) {
  std::string s = std::to_string(v);
  return String(s.begin(), s.end());
}

}  // namespace

// VersionMS 0x00050001 with VersionLS 0x0A280000 gives "5.1.2600.0".
String LongVersionToStr(const TLongVersion& AVersion) {
  return Num(AVersion.VersionMS >> 16) + u"." + Num(AVersion.VersionMS & 0xFFFF) + u"." +
         Num(AVersion.VersionLS >> 16) + u"." + Num(AVersion.VersionLS & 0xFFFF);
}

TVersionInfo::TVersionInfo(const String& AFileName) {
  TPEFile pe;
  pe.LoadFromFile(AFileName);
  ReadFrom(pe);
}

TVersionInfo::TVersionInfo(const uint8_t* AData, size_t ASize) {
  TPEFile pe;
  pe.LoadFromBuffer(AData, ASize);
  ReadFrom(pe);
}

TVersionInfo::~TVersionInfo() = default;

// Raises when there is no usable resource, so a constructed object has had its resource read. A
// missing fixed block or translation is no error: the numbers stay zero, or the translation string
// stays empty.
void TVersionInfo::ReadFrom(TPEFile& pe) {
  TPEResource res;
  if (!pe.Loaded() || !pe.FindVersionResource(res) || res.Size == 0)
    throw EVersionInfoInvalid(u"Version info: not found");
  if (!pe.ResourceBytes(res, FBuffer)) {
    FBuffer.clear();
    throw EVersionInfoInvalid(u"Version info: error on GetFileVersionInfo");
  }
  FVersionInfoSize = Cardinal(FBuffer.size());

  TBytes v;
  // The block is 13 little-endian fields of 4 bytes, hence 52; the signature guards against taking
  // other bytes for it. The pointers must stand in the order of the fields in the resource.
  if (VersionQueryValue(FBuffer, u"\\", v) && v.size() >= 52 && GetLE32(v.data()) == 0xFEEF04BD) {
    Cardinal* f[] = {&VSFixedFileInfo.dwSignature,        &VSFixedFileInfo.dwStrucVersion,
                     &VSFixedFileInfo.dwFileVersionMS,    &VSFixedFileInfo.dwFileVersionLS,
                     &VSFixedFileInfo.dwProductVersionMS, &VSFixedFileInfo.dwProductVersionLS,
                     &VSFixedFileInfo.dwFileFlagsMask,    &VSFixedFileInfo.dwFileFlags,
                     &VSFixedFileInfo.dwFileOS,           &VSFixedFileInfo.dwFileType,
                     &VSFixedFileInfo.dwFileSubtype,      &VSFixedFileInfo.dwFileDateMS,
                     &VSFixedFileInfo.dwFileDateLS};
    for (size_t i = 0; i < 13; ++i) *f[i] = GetLE32(&v[4 * i]);
  }
  // Only the first language and code page pair is used. Bytes 09 04 B0 04 are the words 0x0409 and
  // 0x04B0 and give "040904B0".
  if (VersionQueryValue(FBuffer, u"\\VarFileInfo\\Translation", v) && v.size() >= 4)
    FCurrentTranslationString = Hex8((uint32_t(GetLE16(&v[0])) << 16) | GetLE16(&v[2]));
}

String TVersionInfo::GetValue(const String& AKey) const {
  String value;
  // Without a translation there is no string block to name in the path, so the answer is empty.
  if (FBuffer.empty() || FCurrentTranslationString.empty()) return value;
  VersionQueryString(FBuffer, u"\\StringFileInfo\\" + FCurrentTranslationString + u"\\" + AKey,
                     value);
  return value;
}

String TVersionInfo::CompanyName() const { return GetValue(u"CompanyName"); }
String TVersionInfo::Comments() const { return GetValue(u"Comments"); }
String TVersionInfo::FileDescription() const { return GetValue(u"FileDescription"); }
String TVersionInfo::ProductName() const { return GetValue(u"ProductName"); }
String TVersionInfo::OriginalFilename() const { return GetValue(u"OriginalFilename"); }
String TVersionInfo::InternalName() const { return GetValue(u"InternalName"); }
String TVersionInfo::LegalCopyright() const { return GetValue(u"LegalCopyright"); }
String TVersionInfo::LegalTrademarks() const { return GetValue(u"LegalTrademarks"); }
String TVersionInfo::SpecialBuild() const { return GetValue(u"SpecialBuild"); }
String TVersionInfo::PrivateBuild() const { return GetValue(u"PrivateBuild"); }

String TVersionInfo::FileVersion() const {
  String s = GetValue(u"FileVersion");
  return s.empty() ? LongVersionToStr(FileLongVersion()) : s;
}

String TVersionInfo::ProductVersion() const {
  String s = GetValue(u"ProductVersion");
  return s.empty() ? LongVersionToStr(ProductLongVersion()) : s;
}

TLongVersion TVersionInfo::FileLongVersion() const {
  return {VSFixedFileInfo.dwFileVersionMS, VSFixedFileInfo.dwFileVersionLS};
}

TLongVersion TVersionInfo::ProductLongVersion() const {
  return {VSFixedFileInfo.dwProductVersionMS, VSFixedFileInfo.dwProductVersionLS};
}
