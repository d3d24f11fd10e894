/*
 * Decodes one raw deflate or Deflate64 stream block by block. Each block header selects a stored
 * copy or a pair of Huffman tables, fixed or read from the stream, which Codes then uses to turn
 * symbols into literals and matches. Input bits and the output window carry over from block to
 * block, so a match can reach into earlier blocks. The bit reader supplies zeros past the end of
 * the input, which is why Check has to follow reads before their values produce output. Errors
 * leave as exceptions.
 */
#include "engine/zDeflate64.h"

#include <cstring>

#include "engine/zBitReader.h"

namespace {

constexpr int kMaxBits = 15;
constexpr int kLitLenSymbols = 288;
constexpr int kDistSymbols = 32;

// Indexed by symbol - 257. Symbol 266 has index 9, base 13 and one extra bit, so it means length
// 13 or 14.
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Symbol 6 has base 9 and two extra bits, covering distances 9 to 12. Symbol 31 reaches 49153 +
// 16383 = 65536, exactly the window size.
const uint32_t kDistBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                17,   25,   33,   49,    65,    97,    129,   193,
                                257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which the 3-bit lengths arrive in a dynamic block; symbols beyond the transmitted
// count keep length 0.
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

[[noreturn]] void Fail(const char16_t* what) { throw EDeflate64Error(what); }

// A canonical Huffman code as one lookup table indexed by the next maxBits input bits (least
// significant first): each entry holds the symbol and its code length, 0 for a bit pattern that
// no code begins with.
class THuffman {
 public:
  // False for an over-subscribed set of lengths or one without any code.
  bool Build(const uint8_t* lengths, int n) {
    // A false result leaves the table empty, and Decode must not be called on it then.
    table_.clear();
    maxBits_ = 0;
    int count[kMaxBits + 1] = {};
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    int maxBits = 0;
    for (int l = 1; l <= kMaxBits; ++l)
      if (count[l]) maxBits = l;
    if (maxBits == 0) return false;
    // left counts the codes still free at each length. Three codes of length 1 give 2 - 3 = -1 and
    // are refused. A set that leaves codes free is accepted; their table entries stay 0 and fail
    // in Decode.
    int left = 1;
    for (int l = 1; l <= kMaxBits; ++l) {
      left <<= 1;
      left -= count[l];
      if (left < 0) return false;
    }
    // First code of each length: the lengths 1, 2, 2 give next[1] = 0 and next[2] = 2, so the
    // symbols get 0, 10 and 11.
    int next[kMaxBits + 2] = {};
    for (int l = 1, code = 0; l <= kMaxBits; ++l) {
      code = (code + count[l - 1]) << 1;
      next[l] = code;
    }
    maxBits_ = maxBits;
    table_.assign(size_t(1) << maxBits_, 0);
    for (int s = 0; s < n; ++s) {
      const int len = lengths[s];
      if (!len) continue;
      const uint32_t code = uint32_t(next[len]++);
      uint32_t rev = 0;
      // Codes are packed starting from their top bit but the reader delivers the lowest bit first,
      // so the code is mirrored. It then fills every index that ends in it: with maxBits 2, code 0
      // takes entries 0 and 2, and code 10 takes entry 1.
      for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
      for (uint32_t i = rev; i < table_.size(); i += uint32_t(1) << len)
        table_[i] = (uint32_t(len) << 16) | uint32_t(s);
    }
    return true;
  }
  // May look at padding bits when a short code ends the input. Only dropping them marks an
  // overrun, so the caller runs Check afterwards.
  int Decode(TLSBBitReader& in) const {
    in.Need(maxBits_);
    const uint32_t e = table_[in.Peek(maxBits_)];
    const int len = int(e >> 16);
    if (len == 0) Fail(u"invalid Huffman code");
    in.Drop(len);
    return int(e & 0xFFFF);
  }

 private:
  std::vector<uint32_t> table_;
  int maxBits_ = 0;
};

class TInflater {
 public:
  TInflater(TStream& in, Int64 inSize, TStream& out, Int64 maxOut, bool deflate64)
      : in_(in, inSize), out_(out, 16, maxOut), deflate64_(deflate64) {}

  Int64 Run() {
    bool last = false;
    while (!last) {
      last = in_.Bits(1) != 0;
      const uint32_t type = in_.Bits(2);
      Check();
      if (type == 0)
        Stored();
      else if (type == 1)
        Fixed();
      else if (type == 2)
        Dynamic();
      else
        Fail(u"invalid block type");
    }
    // The window flushes by itself only when it wraps, so the remaining bytes are written here.
    // When an error is thrown they are not written.
    out_.Flush();
    return out_.Total();
  }

 private:
  void Check() const {
    if (in_.Overrun()) Fail(u"unexpected end of the compressed data");
  }
  void Put(uint8_t b) {
    if (!out_.Put(b)) Fail(u"more data than announced");
  }

  void Stored() {
    // The buffer is filled in whole bytes, so count % 8 is the unused rest of the current byte;
    // whole bytes already buffered are kept for the reads below.
    in_.AlignToByte();
    const uint32_t len = in_.Bits(16), nlen = in_.Bits(16);
    Check();
    // The second value is the complement of the first: length 5 needs 0xFFFA.
    if (len != (~nlen & 0xFFFF)) Fail(u"invalid stored block length");
    for (uint32_t i = 0; i < len; ++i) {
      const uint8_t b = uint8_t(in_.Bits(8));
      Check();
      Put(b);
    }
  }

  void Fixed() {
    // These lengths use up the code space exactly, so neither Build can fail. That takes the
    // symbols 286 and 287 too, which Codes rejects as length codes.
    uint8_t l[kLitLenSymbols + kDistSymbols];
    std::memset(l, 8, 144);
    std::memset(l + 144, 9, 112);
    std::memset(l + 256, 7, 24);
    std::memset(l + 280, 8, 8);
    std::memset(l + kLitLenSymbols, 5, kDistSymbols);
    litlen_.Build(l, kLitLenSymbols);
    haveDist_ = dist_.Build(l + kLitLenSymbols, kDistSymbols);
    Codes();
  }

  void Dynamic() {
    const int nlen = int(in_.Bits(5)) + 257, ndist = int(in_.Bits(5)) + 1,
              ncode = int(in_.Bits(4)) + 4;
    Check();
    if (nlen > 286 || (!deflate64_ && ndist > 30)) Fail(u"too many length or distance codes");
    uint8_t lengths[kLitLenSymbols + kDistSymbols] = {};
    for (int i = 0; i < ncode; ++i) lengths[kCodeLengthOrder[i]] = uint8_t(in_.Bits(3));
    Check();
    THuffman lencode;
    if (!lencode.Build(lengths, 19)) Fail(u"invalid code lengths code");
    std::memset(lengths, 0, sizeof lengths);
    // Literal/length and distance lengths form one sequence, and a repeat may run across the
    // border between them. The test before the copy loop keeps it inside the announced total.
    for (int i = 0; i < nlen + ndist;) {
      const int sym = lencode.Decode(in_);
      Check();
      if (sym < 16) {
        lengths[i++] = uint8_t(sym);
        continue;
      }
      int repeat = 0;
      uint8_t value = 0;
      if (sym == 16) {
        if (i == 0) Fail(u"repeat of no previous length");
        value = lengths[i - 1];
        repeat = 3 + int(in_.Bits(2));
      } else if (sym == 17) {
        repeat = 3 + int(in_.Bits(3));
      } else {
        repeat = 11 + int(in_.Bits(7));
      }
      Check();
      if (i + repeat > nlen + ndist) Fail(u"too many code lengths");
      while (repeat--) lengths[i++] = value;
    }
    if (lengths[256] == 0) Fail(u"no end-of-block code");
    // The distance lengths follow the literal/length ones directly; unused slots stay zero.
    uint8_t dl[kDistSymbols] = {};
    std::memcpy(dl, lengths + nlen, size_t(ndist));
    // Clears the distance lengths out of the literal/length slots, where they would count as extra
    // codes; dl has to be copied before this.
    std::memset(lengths + nlen, 0, size_t(kLitLenSymbols - nlen));
    if (!litlen_.Build(lengths, kLitLenSymbols)) Fail(u"invalid literal/length code");
    haveDist_ = dist_.Build(dl, kDistSymbols);
    Codes();
  }

  void Codes() {
    for (;;) {
      const int sym = litlen_.Decode(in_);
      Check();
      if (sym < 256) {
        Put(uint8_t(sym));
        continue;
      }
      if (sym == 256) return;
      const int code = sym - 257;
      if (code >= 29) Fail(u"invalid length code");
      uint32_t length;
      if (code == 28 && deflate64_)
        length = 3 + in_.Bits(16);
      else
        length = kLengthBase[code] + in_.Bits(kLengthExtra[code]);
      // Tested only when a match occurs, so a block made of literals alone may come without any
      // distance code.
      if (!haveDist_) Fail(u"a match without a distance code");
      const int dsym = dist_.Decode(in_);
      if (dsym >= (deflate64_ ? 32 : 30)) Fail(u"invalid distance code");
      const uint32_t dist = kDistBase[dsym] + in_.Bits(kDistExtra[dsym]);
      Check();
      if (dist > UInt64(out_.Total())) Fail(u"distance beyond the start of the data");
      if (!deflate64_ && dist > 32768) Fail(u"distance beyond the window");
      // Copied byte by byte because a match may overlap its own output: distance 1 with length 5
      // repeats the last byte five times.
      for (uint32_t k = 0; k < length; ++k) Put(out_.Back(dist));
    }
  }

  TLSBBitReader in_;
  TWindowOutput out_;
  bool deflate64_;
  THuffman litlen_, dist_;
  bool haveDist_ = true;
};

}  // namespace

// The reader fetches up to 65536 bytes at a time, so AIn may end up behind the last byte that was
// decoded.
Int64 Inflate64(TStream& AIn, Int64 AInSize, TStream& AOut, Int64 AMaxOut, bool ADeflate64) {
  TInflater inflater(AIn, AInSize, AOut, AMaxOut, ADeflate64);
  return inflater.Run();
}
