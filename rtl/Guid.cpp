#include "rtl/Guid.h"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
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

namespace {

// Bumped in the child of a fork, whose pools must not hand out the parent's next GUIDs again.
std::atomic<uint64_t> g_forkGeneration{0};

// Fills ABytes (at most 256) from the kernel's generator in one call: a request of that size comes
// whole once the generator is seeded; a signal that comes while it waits for the seed asks again.
void RandomBytes(uint8_t* ABytes, size_t ASize) {
  ssize_t got;
  do {
    got = ::getrandom(ABytes, ASize, 0);
  } while (got < 0 && errno == EINTR);
  if (got != ssize_t(ASize)) {
    std::random_device rd;
    for (size_t i = 0; i < ASize; ++i) ABytes[i] = uint8_t(rd());
  }
}

}  // namespace

TGUID CreateGUID() {
  // Each thread draws the bytes of 16 GUIDs at a time; each is handed out once and wiped.
  struct Pool {
    uint8_t bytes[256];
    size_t used = sizeof bytes;
    uint64_t generation = 0;
  };
  static std::once_flag registered;
  std::call_once(registered,
                 [] { pthread_atfork(nullptr, nullptr, [] { g_forkGeneration.fetch_add(1); }); });
  thread_local Pool pool;
  const uint64_t generation = g_forkGeneration.load(std::memory_order_relaxed);
  if (pool.used + 16 > sizeof pool.bytes || pool.generation != generation) {
    RandomBytes(pool.bytes, sizeof pool.bytes);
    pool.used = 0;
    pool.generation = generation;
  }
  uint8_t* b = pool.bytes + pool.used;
  pool.used += 16;
  TGUID g = GUIDFromBytes(b);
  std::memset(b, 0, 16);
  g.D3 = uint16_t((g.D3 & 0x0FFF) | 0x4000);   // version 4
  g.D4[0] = uint8_t((g.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}
