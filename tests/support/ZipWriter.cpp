/*
 * Builds zip archives in memory and packs data with the implode method. ZipOfPacked writes each
 * member's local header and bytes while gathering the central directory in a second string, then
 * appends that and the end record. Implode writes its trees, literals and matches through
 * BitWriter, and its result can serve as a member's packed bytes.
 */
#include "support/ZipWriter.h"

#include <zlib.h>

#include <algorithm>

namespace testsupport {

namespace {

void Le(std::string& s, uint32_t v, int bytes) {
  // Little-endian: 0x04034b50 in 4 bytes gives 50 4b 03 04.
  for (int i = 0; i < bytes; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

void BitWriter::Bits(uint32_t v, int n) {
  // Lowest bit first: Bits(6, 3) writes 0, 1, 1, whereas Code(6, 3) writes 1, 1, 0.
  for (int i = 0; i < n; ++i) Bit((v >> i) & 1);
}

void BitWriter::Code(uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
}

void BitWriter::Align() {
  while (count_) Bit(0);
}

std::string BitWriter::Done() {
  Align();
  return out_;
}

void BitWriter::Bit(uint32_t b) {
  // The first bit written takes the lowest place in its byte; count_ stays within 0 to 7 between
  // calls.
  acc_ |= uint8_t(b << count_);
  if (++count_ == 8) {
    out_.push_back(char(acc_));
    acc_ = 0;
    count_ = 0;
  }
}

std::string ZipOfPacked(const std::vector<ZipMember>& members) {
  std::string out, cd;
  for (const ZipMember& m : members) {
    // Only a stored member (method 0) falls back to its plain data; the checksum and unpacked size
    // come from data whatever packed holds.
    const std::string& packed = m.method == 0 && m.packed.empty() ? m.data : m.packed;
    const uint32_t crc =
        uint32_t(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), uInt(m.data.size())));
    const uint16_t needed = m.method == 9 ? 21 : m.method == 6 ? 10 : 20;
    const uint32_t offset = uint32_t(out.size());
    // These 26 bytes are the same in the local header and the central entry, so they are built
    // once.
    std::string common;
    Le(common, needed, 2);
    Le(common, m.flags, 2);
    Le(common, m.method, 2);
    Le(common, 0x6000, 2);  // 12:00
    // The date is (year - 1980) << 9 | month << 5 | day, here 45, 1 and 1.
    Le(common, 0x5A21, 2);  // 1.1.2025
    Le(common, crc, 4);
    Le(common, uint32_t(packed.size()), 4);
    Le(common, uint32_t(m.data.size()), 4);
    Le(common, uint32_t(m.name.size()), 2);
    Le(common, 0, 2);  // extra
    Le(out, 0x04034b50, 4);
    out += common + m.name + packed;
    Le(cd, 0x02014b50, 4);
    Le(cd, 20, 2);  // made by
    cd += common;
    Le(cd, 0, 2);  // comment
    Le(cd, 0, 2);  // disk
    Le(cd, 0, 2);  // internal attributes
    Le(cd, 0, 4);  // external attributes
    Le(cd, offset, 4);
    cd += m.name;
  }
  const uint32_t cdOffset = uint32_t(out.size());
  out += cd;
  Le(out, 0x06054b50, 4);
  // Two 16-bit disk numbers, both zero.
  Le(out, 0, 4);
  Le(out, uint32_t(members.size()), 2);
  Le(out, uint32_t(members.size()), 2);
  Le(out, uint32_t(cd.size()), 4);
  Le(out, cdOffset, 4);
  Le(out, 0, 2);
  return out;
}

std::string Implode(const std::string& data, uint16_t flags) {
  const bool large = flags & kImplode8K, literals = flags & kImplodeLiterals;
  // The low bits and the 6-bit distance code together span the window: 7 + 6 bits reach 8192, 6 +
  // 6 reach 4096.
  const int lowBits = large ? 7 : 6;
  const size_t window = large ? 8192 : 4096;
  const size_t minMatch = literals ? 3 : 2, maxMatch = minMatch + 63 + 255;
  BitWriter w;
  // Tree descriptions: byte count less one, then (values less one) << 4 | (bit length less one).
  if (literals) {
    w.Bits(15, 8);
    for (int i = 0; i < 16; ++i) w.Bits(0xF7, 8);  // 256 values of 8 bits
  }
  for (int tree = 0; tree < 2; ++tree) {
    w.Bits(3, 8);
    for (int i = 0; i < 4; ++i) w.Bits(0xF5, 8);  // 64 values of 6 bits
  }
  // With one length for all values, the codes count down from the last value: value v of a tree
  // of 2^n values has the code 2^n - 1 - v.
  size_t i = 0;
  while (i < data.size()) {
    size_t bestLen = 0, bestDist = 0;
    const size_t from = i > window ? i - window : 0;
    // A match may run past i into the bytes it produces: in "aaaa" the last three repeat the first
    // at distance 1. Among equal lengths the farthest wins, being found first.
    for (size_t j = from; j < i; ++j) {
      size_t l = 0;
      while (l < maxMatch && i + l < data.size() && data[j + l] == data[i + l]) ++l;
      if (l > bestLen) {
        bestLen = l;
        bestDist = i - j;
      }
    }
    if (bestLen >= std::max<size_t>(minMatch, 3)) {
      const uint32_t d = uint32_t(bestDist - 1);
      w.Bits(0, 1);
      // With the small window, distance 200 gives d = 199: low bits 7, upper part 3, code 60.
      w.Bits(d & ((1u << lowBits) - 1), lowBits);
      w.Code(63 - (d >> lowBits), 6);
      const uint32_t l = uint32_t(bestLen - minMatch);
      if (l < 63) {
        w.Code(63 - l, 6);
      } else {
        // Code 0 stands for 63 and announces an extra byte: with a minimum of 3, length 70 gives l
        // = 67 and the extra byte 4.
        w.Code(0, 6);
        w.Bits(l - 63, 8);
      }
      i += bestLen;
    } else {
      w.Bits(1, 1);
      // With a literal tree "A" (65) is sent as code 190; without one its eight bits go out raw,
      // lowest first.
      if (literals)
        w.Code(255 - uint8_t(data[i]), 8);
      else
        w.Bits(uint8_t(data[i]), 8);
      ++i;
    }
  }
  return w.Done();
}

}  // namespace testsupport
