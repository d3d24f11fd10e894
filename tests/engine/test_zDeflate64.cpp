#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/zDeflate64.h"
#include "rtl/Classes.h"
#include "support/ArcFixture.h"
#include "support/ZipWriter.h"

namespace {

using testsupport::BitWriter;

// Raw deflate by zlib at a level (0 stored, 1 fixed-heavy, 9 dynamic).
std::string ZlibDeflate(const std::string& data, int level) {
  return testsupport::ZlibPack(data, -15, level);
}

std::string Inflate(const std::string& packed, bool deflate64, Int64 maxOut = Int64(1) << 30) {
  TBytesStream in(TBytes(packed.begin(), packed.end()));
  TMemoryStream out;
  const Int64 n = Inflate64(in, Int64(packed.size()), out, maxOut, deflate64);
  const TBytes& b = out.Bytes();
  EXPECT_EQ(n, Int64(b.size()));
  return std::string(b.begin(), b.end());
}

std::string Mixed(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    if (rng() % 3 == 0 && s.size() > 100) {
      const size_t from = rng() % s.size(), len = 3 + rng() % 300;
      for (size_t k = 0; k < len && s.size() < n; ++k) s.push_back(s[from + k % (s.size() - from)]);
    } else {
      s.push_back(char("abcdefgh \n"[rng() % 10]));
    }
  }
  return s;
}

// Fixed-code symbols, sent most significant bit first.
void FixedLitLen(BitWriter& w, int sym) {
  if (sym < 144)
    w.Code(0x30 + sym, 8);
  else if (sym < 256)
    w.Code(0x190 + sym - 144, 9);
  else if (sym < 280)
    w.Code(sym - 256, 7);
  else
    w.Code(0xC0 + sym - 280, 8);
}

// The same decoder reads plain deflate: zlib is the oracle for stored, fixed and dynamic blocks.
TEST(Deflate64, PlainDeflateMatchesZlib) {
  std::string random(70000, '\0');
  std::mt19937 rng(7);
  for (auto& c : random) c = char(rng());
  const std::vector<std::string> inputs = {"", "a", std::string(100000, 'z'), Mixed(300000, 1),
                                           random};
  for (const std::string& data : inputs)
    for (int level : {0, 1, 9}) {
      SCOPED_TRACE("size " + std::to_string(data.size()) + " level " + std::to_string(level));
      EXPECT_EQ(Inflate(ZlibDeflate(data, level), false), data);
    }
}

// What only Deflate64 has: length code 285 with 16 extra bits on a base of 3, distance codes 30
// and 31 reaching back past 32 KiB, in a stream written by hand.
TEST(Deflate64, LongLengthsAndFarDistances) {
  std::string prefix(50000, '\0');
  for (size_t i = 0; i < prefix.size(); ++i) prefix[i] = char((i * 7 + i / 251) & 0xFF);
  BitWriter w;
  w.Bits(0, 1);  // not final
  w.Bits(0, 2);  // stored
  w.Align();
  w.Bits(uint32_t(prefix.size()), 16);
  w.Bits(uint32_t(~prefix.size()) & 0xFFFF, 16);
  for (char c : prefix) w.Bits(uint8_t(c), 8);
  w.Bits(1, 1);  // final
  w.Bits(1, 2);  // fixed codes
  FixedLitLen(w, 285);
  w.Bits(40000 - 3, 16);  // length 40000
  w.Code(31, 5);
  w.Bits(49999 - 49153, 14);  // distance 49999
  FixedLitLen(w, 285);
  w.Bits(0, 16);  // length 3
  w.Code(30, 5);
  w.Bits(1, 14);  // distance 32770
  FixedLitLen(w, 256);
  const std::string stream = w.Done();

  std::string expected = prefix;
  for (int k = 0; k < 40000; ++k) expected.push_back(expected[expected.size() - 49999]);
  for (int k = 0; k < 3; ++k) expected.push_back(expected[expected.size() - 32770]);
  EXPECT_EQ(Inflate(stream, true), expected);

  // Code 285: 258 in plain deflate, 3 + 16 extra bits in Deflate64; distance code 30 only in
  // Deflate64.
  auto repeat = [](bool deflate64, int distCode) {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    FixedLitLen(w, 'x');
    FixedLitLen(w, 285);
    if (deflate64) w.Bits(10, 16);
    w.Code(uint32_t(distCode), 5);
    if (distCode == 30) w.Bits(0, 14);
    FixedLitLen(w, 256);
    return w.Done();
  };
  EXPECT_EQ(Inflate(repeat(false, 0), false), std::string(259, 'x'));
  EXPECT_EQ(Inflate(repeat(true, 0), true), std::string(14, 'x'));
  EXPECT_THROW(Inflate(repeat(false, 30), false), EDeflate64Error);
}

TEST(Deflate64, DamagedStreamsEndWithAnError) {
  const std::string good = ZlibDeflate(Mixed(50000, 2), 9);
  BitWriter far;  // a match before the first byte
  far.Bits(1, 1);
  far.Bits(1, 2);
  FixedLitLen(far, 'a');
  FixedLitLen(far, 257);
  far.Code(1, 5);  // distance 2
  FixedLitLen(far, 256);
  BitWriter endless;  // a fixed block that is not final, then nothing
  endless.Bits(0, 1);
  endless.Bits(1, 2);
  FixedLitLen(endless, 256);
  // zlib's streams are plain deflate (its code 285 means 258).
  struct Case {
    const char* what;
    std::string stream;
    bool deflate64;
  };
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"cut in half", good.substr(0, good.size() / 2), false},
      {"block type 3", std::string(1, '\x07'), true},
      {"distance before the start", far.Done(), true},
      {"no final block", endless.Done(), true},
      {"stored length check", std::string("\x01\x05\x00\x05\x00", 5), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(Inflate(c.stream, c.deflate64), EDeflate64Error);
  }
  // More output than the caller allows.
  const std::string x = ZlibDeflate(std::string(1000, 'x'), 9);
  EXPECT_THROW(Inflate(x, false, 999), EDeflate64Error);
  EXPECT_EQ(Inflate(x, false, 1000), std::string(1000, 'x'));
}

}  // namespace
