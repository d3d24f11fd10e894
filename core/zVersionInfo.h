#pragma once
// Version information of a file: the standard string values of its version resource (first
// translation, or the one chosen) and the two fixed version numbers. Read with the system's own
// PE resource reader (core/zPEFile.h).

#include <cstdint>

#include "rtl/RtlTypes.h"

class TPEFile;  // core/zPEFile.h

// The fixed file version as two 32-bit halves: major and minor in VersionMS, release and build in
// VersionLS (the higher number in the high half).
struct TLongVersion {
  Cardinal VersionMS = 0;
  Cardinal VersionLS = 0;
};

// The fixed file information block (VS_FIXEDFILEINFO) of a version resource.
struct TVSFixedFileInfo {
  Cardinal dwSignature = 0;
  Cardinal dwStrucVersion = 0;
  Cardinal dwFileVersionMS = 0;
  Cardinal dwFileVersionLS = 0;
  Cardinal dwProductVersionMS = 0;
  Cardinal dwProductVersionLS = 0;
  Cardinal dwFileFlagsMask = 0;
  Cardinal dwFileFlags = 0;
  Cardinal dwFileOS = 0;
  Cardinal dwFileType = 0;
  Cardinal dwFileSubtype = 0;
  Cardinal dwFileDateMS = 0;
  Cardinal dwFileDateLS = 0;
};

class EVersionInfoInvalid : public Exception {
 public:
  using Exception::Exception;
};

class TVersionInfo {
 public:
  // Reads the version resource of the file; raises EVersionInfoInvalid ("Version info: not found",
  // "Version info: error on GetFileVersionInfo").
  explicit TVersionInfo(const String& AFileName);
  // The same over the bytes of a PE file held in memory.
  TVersionInfo(const uint8_t* AData, size_t ASize);
  ~TVersionInfo();
  TVersionInfo(const TVersionInfo&) = delete;
  TVersionInfo& operator=(const TVersionInfo&) = delete;

  // Eight hexadecimal digits: language (high half) and code page of the translation in use.
  const String& CurrentTranslationString() const { return FCurrentTranslationString; }
  void SetCurrentTranslationString(const String& AValue) { FCurrentTranslationString = AValue; }

  String CompanyName() const;
  String Comments() const;
  String FileDescription() const;
  String FileVersion() const;  // the fixed file version when the text is empty
  String ProductName() const;
  String ProductVersion() const;  // the fixed product version when the text is empty
  String OriginalFilename() const;
  String InternalName() const;
  String LegalCopyright() const;
  String LegalTrademarks() const;
  String SpecialBuild() const;
  String PrivateBuild() const;
  // Any string value of the current translation; empty when absent.
  String GetValue(const String& AKey) const;

  TLongVersion FileLongVersion() const;
  TLongVersion ProductLongVersion() const;

  TVSFixedFileInfo VSFixedFileInfo;  // all zero when the resource has none

 private:
  void ReadFrom(TPEFile& pe);

  TBytes FBuffer;  // the whole version resource
  Cardinal FVersionInfoSize = 0;
  String FCurrentTranslationString;
};

// "%d.%d.%d.%d" of the high and low halves of VersionMS and VersionLS.
String LongVersionToStr(const TLongVersion& AVersion);
