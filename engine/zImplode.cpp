#include "engine/zImplode.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "engine/zBitReader.h"

namespace {

constexpr int kCodeBits = 16;

[[noreturn]] void Fail(const char16_t* what) { throw EImplodeError(what); }

// One Shannon-Fano tree as a lookup table over the next 16 input bits (least significant first):
// each entry holds the value and its code length, 0 where no code begins.
class TShannonFano {
 public:
  // Reads the tree's description (one byte: the number of bytes that follow, less one; each byte
  // a bit length less one in its low half and how many values have it, less one, in its high
  // half) and builds the codes of its n values.
  void Read(TLSBBitReader& in, int n) {
    std::vector<uint8_t> lengths;
    const int bytes = int(in.Bits(8)) + 1;
    for (int i = 0; i < bytes; ++i) {
      const uint32_t b = in.Bits(8);
      const int len = int(b & 0x0F) + 1, count = int(b >> 4) + 1;
      if (int(lengths.size()) + count > n) Fail(u"a tree with too many values");
      lengths.insert(lengths.end(), size_t(count), uint8_t(len));
    }
    if (in.Overrun()) Fail(u"unexpected end of the compressed data");
    if (int(lengths.size()) != n) Fail(u"a tree with too few values");
    // Codes: the lengths sorted in ascending order (stable), the longest code first gets 0 and
    // each next one the previous plus the step of the previous length.
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return lengths[size_t(a)] < lengths[size_t(b)]; });
    table_.assign(size_t(1) << kCodeBits, 0);
    uint32_t code = 0, step = 0;
    int last = 0;
    for (int k = n - 1; k >= 0; --k) {
      const int value = order[size_t(k)];
      const int len = lengths[size_t(value)];
      code += step;
      if (len != last) {
        last = len;
        step = uint32_t(1) << (kCodeBits - len);
      }
      if (code > 0xFFFF) Fail(u"an over-subscribed tree");
      // The code is sent from its most significant bit on; the table is indexed by the bits in
      // the order they arrive.
      const uint32_t prefix = code >> (kCodeBits - len);
      uint32_t rev = 0;
      for (int b = 0; b < len; ++b) rev |= ((prefix >> b) & 1u) << (len - 1 - b);
      for (uint32_t i = rev; i < table_.size(); i += uint32_t(1) << len) {
        if (table_[i]) Fail(u"a tree whose codes overlap");
        table_[i] = (uint32_t(len) << 16) | uint32_t(value);
      }
    }
  }
  int Decode(TLSBBitReader& in) const {
    in.Need(kCodeBits);
    const uint32_t e = table_[in.Peek(kCodeBits)];
    if (e == 0) Fail(u"invalid code");
    in.Drop(int(e >> 16));
    return int(e & 0xFFFF);
  }

 private:
  std::vector<uint32_t> table_;
};

}  // namespace

void Explode(TStream& AIn, Int64 AInSize, TStream& AOut, Int64 AOutSize, Word AFlags) {
  if (AOutSize <= 0) return;
  const bool large = AFlags & kImplodeLargeWindow, literalTree = AFlags & kImplodeLiteralTree;
  TLSBBitReader in(AIn, AInSize);
  TWindowOutput out(AOut, 13, AOutSize);
  TShannonFano literals, lengths, distances;
  if (literalTree) literals.Read(in, 256);
  lengths.Read(in, 64);
  distances.Read(in, 64);
  const int lowBits = large ? 7 : 6;
  const int minMatch = literalTree ? 3 : 2;
  auto check = [&in] {
    if (in.Overrun()) Fail(u"unexpected end of the compressed data");
  };
  while (!out.Full()) {
    if (in.Bits(1)) {
      const int c = literalTree ? literals.Decode(in) : int(in.Bits(8));
      check();
      out.Put(uint8_t(c));
      continue;
    }
    const uint32_t low = in.Bits(lowBits);
    const uint32_t high = uint32_t(distances.Decode(in));
    uint32_t length = uint32_t(lengths.Decode(in));
    if (length == 63) length += in.Bits(8);
    check();
    length += uint32_t(minMatch);
    // Bytes before the start of the output read as zeros; what passes the unpacked size is
    // dropped.
    const size_t dist = size_t((high << lowBits) | low) + 1;
    for (uint32_t k = 0; k < length && !out.Full(); ++k) out.Put(out.Back(dist));
  }
  out.Flush();
}
