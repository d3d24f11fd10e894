#pragma once
// GUIDs: 16 bytes laid out as D1 (LE32), D2 (LE16), D3 (LE16), D4[8].

#include <cstdint>

#include "rtl/RtlTypes.h"

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

  bool operator==(const TGUID& o) const;
  bool operator!=(const TGUID& o) const { return !(*this == o); }
  bool operator<(const TGUID& o) const;  // byte order of the 16-byte form
};

extern const TGUID GUID_NULL;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
String GUIDToString(const TGUID& g);
// Reads the braced form (hex digits of either case); raises EConvertError on anything else.
TGUID StringToGUID(const String& s);
bool TryStringToGUID(const String& s, TGUID& g);
// A random (version 4) GUID.
TGUID CreateGUID();
bool IsEqualGUID(const TGUID& a, const TGUID& b);
// The 16-byte form; p must hold 16 bytes.
TGUID GUIDFromBytes(const uint8_t* p);
void GUIDToBytes(const TGUID& g, uint8_t* p);
