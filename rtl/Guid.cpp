#include "rtl/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "rtl/SysUtils.h"

const TGUID GUID_NULL{};

bool TGUID::operator==(const TGUID& o) const {
  return D1 == o.D1 && D2 == o.D2 && D3 == o.D3 && std::memcmp(D4, o.D4, 8) == 0;
}

bool TGUID::operator<(const TGUID& o) const {
  uint8_t a[16], b[16];
  GUIDToBytes(*this, a);
  GUIDToBytes(o, b);
  return std::memcmp(a, b, 16) < 0;
}

bool IsEqualGUID(const TGUID& a, const TGUID& b) { return a == b; }

TGUID GUIDFromBytes(const uint8_t* p) {
  TGUID g;
  g.D1 = GetLE32(p);
  g.D2 = GetLE16(p + 4);
  g.D3 = GetLE16(p + 6);
  std::memcpy(g.D4, p + 8, 8);
  return g;
}

void GUIDToBytes(const TGUID& g, uint8_t* p) {
  PutLE32(p, g.D1);
  PutLE16(p + 4, g.D2);
  PutLE16(p + 6, g.D3);
  std::memcpy(p + 8, g.D4, 8);
}

String GUIDToString(const TGUID& g) {
  String s;
  s.reserve(38);
  s += u'{';
  s += IntToHex(g.D1, 8);
  s += u'-';
  s += IntToHex(g.D2, 4);
  s += u'-';
  s += IntToHex(g.D3, 4);
  s += u'-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) s += u'-';
    s += IntToHex(g.D4[i], 2);
  }
  s += u'}';
  return s;
}

namespace {
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}
}  // namespace

bool TryStringToGUID(const String& s, TGUID& g) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (s.size() != 38 || s[0] != u'{' || s[37] != u'}') return false;
  uint8_t nibbles[32];
  int n = 0;
  for (size_t i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (s[i] != u'-') return false;
      continue;
    }
    int v = HexValue(s[i]);
    if (v < 0) return false;
    nibbles[n++] = uint8_t(v);
  }
  auto byteAt = [&](int k) { return uint8_t((nibbles[2 * k] << 4) | nibbles[2 * k + 1]); };
  TGUID r;
  r.D1 = (uint32_t(byteAt(0)) << 24) | (uint32_t(byteAt(1)) << 16) | (uint32_t(byteAt(2)) << 8) |
         byteAt(3);
  r.D2 = uint16_t((byteAt(4) << 8) | byteAt(5));
  r.D3 = uint16_t((byteAt(6) << 8) | byteAt(7));
  for (int i = 0; i < 8; ++i) r.D4[i] = byteAt(8 + i);
  g = r;
  return true;
}

TGUID StringToGUID(const String& s) {
  TGUID g;
  if (!TryStringToGUID(s, g)) throw EConvertError(u"'" + s + u"' is not a valid GUID value");
  return g;
}

TGUID CreateGUID() {
  // One call into the kernel's generator: 16 bytes come whole once it is seeded (a request of up
  // to 256 bytes is never cut short); a signal that comes while it waits for the seed asks again.
  uint8_t b[16];
  ssize_t got;
  do {
    got = ::getrandom(b, sizeof b, 0);
  } while (got < 0 && errno == EINTR);
  if (got != ssize_t(sizeof b)) {
    std::random_device rd;
    for (auto& x : b) x = uint8_t(rd());
  }
  TGUID g = GUIDFromBytes(b);
  g.D3 = uint16_t((g.D3 & 0x0FFF) | 0x4000);   // version 4
  g.D4[0] = uint8_t((g.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}
