/*
 * Checks the LZX decoder on compressed streams that are built in memory, so the expected output is
 * known byte for byte. Encode draws random blocks and tokens from a seed, takes its trees from
 * CompleteLengths and CanonicalCodes, writes through BitWriter and returns the stream together
 * with its plain text and the input offset of each frame. Decode passes such a stream to
 * TLZXDecoder in one call, while IndependentDecode feeds it to chmlib frame by frame and therefore
 * needs the offsets. The encoder has to keep the same state as a decoder (previous code lengths,
 * three repeated offsets, position) and restart it at every window. Hand-built streams cover call
 * translation, damage and the limits on matches.
 */
#include "engine/zLZX.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/IndependentChm.h"

namespace {

// ---- a small LZX writer: fixed complete trees, random tokens -----------------------------------

// Complete lengths for the given active symbols: the first ones one bit shorter than the rest.
std::vector<uint8_t> CompleteLengths(int n, const std::vector<bool>& active) {
  int m = 0;
  for (int i = 0; i < n; ++i) m += active[size_t(i)];
  int L = 1;
  while ((1 << L) < m) ++L;
  // A tree is complete when its codes fill the whole code space. With 496 symbols L is 9 and 512 -
  // 496 = 16 of them get 8 bits: 16 * 2 + 480 = 512. With 17 symbols L is 5, so 15 get 4 bits and
  // 2 get 5.
  int shorter = (1 << L) - m;
  std::vector<uint8_t> lens(size_t(n), 0);
  for (int i = 0; i < n; ++i) {
    if (!active[size_t(i)]) continue;
    lens[size_t(i)] = uint8_t(shorter > 0 ? L - 1 : L);
    if (shorter > 0) --shorter;
  }
  return lens;
}

// Codes are handed out by rising length and, within a length, by rising symbol, which is how a
// decoder rebuilds them from the lengths alone. Lengths 1, 2, 2 give the codes 0, 10 and 11 in
// binary. A symbol of length 0 keeps the value 0 and must not be written.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lens) {
  uint32_t count[17] = {}, next[18] = {};
  for (auto l : lens) count[l]++;
  count[0] = 0;
  uint32_t code = 0;
  for (int l = 1; l <= 16; ++l) {
    next[l] = code;
    code = (code + count[l]) << 1;
  }
  std::vector<uint32_t> codes(lens.size());
  for (size_t i = 0; i < lens.size(); ++i)
    if (lens[i]) codes[i] = next[lens[i]]++;
  return codes;
}

// Collects bits from the highest down into 16-bit units and stores each unit with its low byte
// first. A single 1 followed by 15 zeros becomes the bytes 00 80.
class BitWriter {
 public:
  // Only the low bits of v are written, and a count of 0 writes nothing, which the position slots
  // without extra bits rely on.
  void Put(uint32_t v, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc_ = (acc_ << 1) | ((v >> i) & 1);
      if (++n_ == 16) {
        out.push_back(uint8_t(acc_));
        out.push_back(uint8_t(acc_ >> 8));
        acc_ = 0;
        n_ = 0;
      }
    }
  }
  void Align() {
    if (n_) Put(0, 16 - n_);
  }
  // Unlike Align, this writes 16 zero bits when the stream already stands on a unit boundary: the
  // header of an uncompressed block is followed by 1 to 16 padding bits, never by none.
  void PadForBytes() { Put(0, n_ ? 16 - n_ : 16); }
  // Bytes and Le32 append directly to the output and bypass the accumulator. Pending bits would
  // end up behind them, so the stream must be on a unit boundary first.
  void Bytes(const uint8_t* p, size_t len) { out.insert(out.end(), p, p + len); }
  void Le32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  }
  std::vector<uint8_t> out;

 private:
  uint32_t acc_ = 0;
  int n_ = 0;
};

struct Encoded {
  std::vector<uint8_t> data;
  std::vector<uint8_t> plain;          // the output before E8 translation is undone
  std::vector<size_t> frameStarts;     // input offset of every frame
};

struct Options {
  int windowBits = 15;
  size_t total = 200000;
  unsigned seed = 1;
  int32_t intelFileSize = 0;           // written into the stream header when not 0
  bool withE8Calls = false;            // sprinkle E8 call instructions into the literals
  bool e8InTree = true;                // symbol E8 has a code in the main tree
  std::vector<int> blockTypes = {1, 2, 3};
};

Encoded Encode(const Options& o) {
  std::mt19937 rng(o.seed);
  const uint32_t window = 1u << o.windowBits;
  // Each position slot contributes 8 main-tree symbols, one per length header, after the 256
  // literals. A 15-bit window has 30 slots and so 256 + 240 = 496 symbols.
  const int slots = o.windowBits == 20 ? 42 : o.windowBits == 21 ? 50 : o.windowBits * 2;
  const int mainN = 256 + 8 * slots;
  uint8_t extra[51];
  uint32_t base[51];
  {
    // Slots 0 to 3 have no extra bits, then every pair of slots gets one more, up to 17. The bases
    // are the running sums: slots 4, 5, 6 and 7 start at 4, 6, 8 and 12.
    int j = 0;
    for (int i = 0; i < 51; i += 2) {
      extra[i] = uint8_t(j);
      if (i + 1 < 51) extra[i + 1] = uint8_t(j);
      if (i != 0 && j < 17) ++j;
    }
    uint32_t b = 0;
    for (int i = 0; i < 51; ++i) {
      base[i] = b;
      b += 1u << extra[i];
    }
  }
  std::vector<bool> mainActive(size_t(mainN), true);
  if (!o.e8InTree) mainActive[0xE8] = false;
  const auto mainLens = CompleteLengths(mainN, mainActive);
  const auto mainCodes = CanonicalCodes(mainLens);
  const auto lenLens = CompleteLengths(249, std::vector<bool>(249, true));
  const auto lenCodes = CanonicalCodes(lenLens);
  // Symbols 0 to 16 of the pretree are length differences. The last three stand for runs, which
  // this encoder does not produce, so they get no code.
  std::vector<bool> preActive(20, false);
  for (int i = 0; i <= 16; ++i) preActive[size_t(i)] = true;
  const auto preLens = CompleteLengths(20, preActive);
  const auto preCodes = CanonicalCodes(preLens);

  Encoded e;
  BitWriter w;
  std::vector<uint8_t> prevMain(size_t(mainN), 0), prevLen(249, 0);
  uint32_t R[3] = {1, 1, 1};
  size_t pos = 0;

  auto header = [&] {
    if (o.intelFileSize) {
      w.Put(1, 1);
      w.Put(uint32_t(o.intelFileSize) >> 16, 16);
      w.Put(uint32_t(o.intelFileSize) & 0xFFFF, 16);
    } else {
      w.Put(0, 1);
    }
  };
  auto writeLengths = [&](std::vector<uint8_t>& prev, const std::vector<uint8_t>& now, int from,
                          int to) {
    for (int i = 0; i < 20; ++i) w.Put(preLens[size_t(i)], 4);
    for (int x = from; x < to; ++x) {
      // Lengths travel as the difference to the previous block's, modulo 17. A new length 9 after
      // 0 is sent as 8, and an unchanged one as 0. prev has to follow at once, because the next
      // block is coded against it.
      const int z = (prev[size_t(x)] - now[size_t(x)] + 17) % 17;
      w.Put(preCodes[size_t(z)], preLens[size_t(z)]);
      prev[size_t(x)] = now[size_t(x)];
    }
  };
  auto sym = [&](int s) {
    ASSERT_NE(mainLens[size_t(s)], 0);
    w.Put(mainCodes[size_t(s)], mainLens[size_t(s)]);
  };
  // Every full frame of output ends on a 16-bit boundary of the input. The test for equality works
  // because no token crosses a frame: the length of each is limited by frameLeft.
  auto afterOutput = [&] {
    if (pos % TLZXDecoder::kFrameSize == 0) {
      w.Align();
      e.frameStarts.push_back(w.out.size());
    }
  };
  auto literalByte = [&]() -> uint8_t {
    uint8_t b = uint8_t("abcdefgh ijklmnop\r\n"[rng() % 19]);
    if (!o.e8InTree && b == 0xE8) b = 0;
    return b;
  };

  e.frameStarts.push_back(0);
  header();
  while (pos < o.total) {
    // A restart at the window boundary: lengths, repeated offsets and stream header begin again as
    // at position 0. Blocks are cut to toWindow, so pos always lands exactly here.
    if (pos > 0 && pos % window == 0) {
      std::fill(prevMain.begin(), prevMain.end(), 0);
      std::fill(prevLen.begin(), prevLen.end(), 0);
      R[0] = R[1] = R[2] = 1;
      header();
    }
    const int type = o.blockTypes[rng() % o.blockTypes.size()];
    const size_t toWindow = window - pos % window;
    size_t blockLen = size_t(1 + rng() % 40000);
    if (rng() % 2 == 0) blockLen |= 1;  // odd lengths too
    blockLen = std::min<size_t>({blockLen, toWindow, o.total - pos});
    // An odd uncompressed block is followed by a padding byte; where it ends at a reset, readers
    // that start each reset interval at its recorded offset differ on that byte, so avoid it.
    if (type == 3 && (blockLen & 1) && blockLen == toWindow) --blockLen;
    w.Put(uint32_t(type), 3);
    // The block length has 24 bits, sent as the upper 16 and then the lower 8: 40000 goes out as
    // 156 and 64.
    w.Put(uint32_t(blockLen >> 8), 16);
    w.Put(uint32_t(blockLen & 0xFF), 8);
    size_t remaining = blockLen;
    if (type == 3) {
      w.PadForBytes();
      // An uncompressed block carries the three repeated offsets itself, so a decoder loads them
      // from here and matches in later blocks can go on using them.
      for (uint32_t r : R) w.Le32(r);
      while (remaining > 0) {
        const size_t frameLeft = TLZXDecoder::kFrameSize - pos % TLZXDecoder::kFrameSize;
        const size_t n = std::min(remaining, frameLeft);
        std::vector<uint8_t> raw(n);
        for (auto& b : raw) {
          b = uint8_t(rng());
          if (b == 0xE8) b = 0xE9;
        }
        if (o.withE8Calls && n > 5) {
          raw[n / 2] = 0xE8;
          raw[n / 2 + 1] = uint8_t(rng() % 200);
          raw[n / 2 + 2] = raw[n / 2 + 3] = raw[n / 2 + 4] = 0;
        }
        w.Bytes(raw.data(), n);
        e.plain.insert(e.plain.end(), raw.begin(), raw.end());
        pos += n;
        remaining -= n;
        if (pos % TLZXDecoder::kFrameSize == 0) e.frameStarts.push_back(w.out.size());
      }
      // The padding keeps the following bits on 16-bit units. When the block also ends a frame,
      // the recorded start of the next frame lies before this byte.
      if (blockLen & 1) w.out.push_back(0);
      continue;
    }
    // The aligned-offset tree, eight lengths of 3 bits each, goes ahead of the main tree's lengths
    // and exists only in blocks of type 2.
    if (type == 2)
      for (int i = 0; i < 8; ++i) w.Put(3, 3);
    // The literals and the match symbols are sent as two separate runs, each preceded by its own
    // pretree.
    writeLengths(prevMain, mainLens, 0, 256);
    writeLengths(prevMain, mainLens, 256, mainN);
    writeLengths(prevLen, lenLens, 0, 249);
    while (remaining > 0) {
      const size_t frameLeft = TLZXDecoder::kFrameSize - pos % TLZXDecoder::kFrameSize;
      size_t maxLen = std::min({remaining, frameLeft, size_t(257)});
      const bool e8 = o.withE8Calls && rng() % 200 == 0 && maxLen >= 5;
      if (e8) {
        // E8 and a 32-bit target that the translation may rewrite.
        int32_t v = int32_t(rng() % 3 == 0 ? rng() % uint32_t(o.intelFileSize ? o.intelFileSize : 1000)
                                           : rng() % 3 == 0 ? -int32_t(rng() % (pos + 1))
                                                            : int32_t(rng() & 0x7FFFFFFF));
        // The target is stored low byte first. LZX translates values from minus the current
        // position up to the file size, so the first two kinds of target fall into that range,
        // while an arbitrary 31-bit value mostly lies beyond it.
        uint8_t bytes[5] = {0xE8, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        for (uint8_t b : bytes) {
          sym(b);
          e.plain.push_back(b);
        }
        pos += 5;
        remaining -= 5;
        afterOutput();
        continue;
      }
      // After a reset nothing refers back past the reset point.
      const size_t sinceReset = pos % window;
      const bool match = sinceReset > 0 && maxLen >= 2 && rng() % 3 != 0;
      if (!match) {
        const uint8_t b = literalByte();
        sym(b);
        e.plain.push_back(b);
        ++pos;
        --remaining;
        afterOutput();
        continue;
      }
      uint32_t len = uint32_t(2 + rng() % (maxLen - 1));
      if (rng() % 8 == 0) len = uint32_t(maxLen);
      // Explicit offsets are stored as distance + 2, and the last slot ends at window - 1, so
      // window - 3 is the longest distance that can be written.
      const uint32_t maxDist = uint32_t(std::min<size_t>(sinceReset, window - 3));
      uint32_t dist;
      int choice = int(rng() % 4);
      if (choice < 3 && R[choice] <= maxDist) {
        dist = R[choice];
      } else {
        dist = uint32_t(1 + (rng() % 2 ? rng() % std::min<uint32_t>(maxDist, 64) : rng() % maxDist));
      }
      int slot;
      // A distance equal to a repeated offset takes that offset's slot even if it was drawn at
      // random. Using the second or third swaps it with the first, and a new distance pushes the
      // others down. A decoder makes the same moves, so any difference here would spoil later
      // matches.
      if (dist == R[0]) {
        slot = 0;
      } else if (dist == R[1]) {
        slot = 1;
        std::swap(R[0], R[1]);
      } else if (dist == R[2]) {
        slot = 2;
        std::swap(R[0], R[2]);
      } else {
        // The shift by 2 keeps slots 0 to 2 free for the repeated offsets. Distance 1 gives 3 and
        // slot 3; distance 5 gives 7, which is slot 5 (base 6) with the extra bit 1.
        const uint32_t f = dist + 2;
        slot = 3;
        while (slot + 1 < slots && base[slot + 1] <= f) ++slot;
        R[2] = R[1];
        R[1] = R[0];
        R[0] = dist;
      }
      // Lengths 2 to 8 fit into the header as 0 to 6. The value 7 announces a symbol of the length
      // tree: length 20 is header 7 and length symbol 11.
      const uint32_t lenHeader = std::min<uint32_t>(len - 2, 7);
      sym(int(256 + slot * 8 + lenHeader));
      if (lenHeader == 7) w.Put(lenCodes[len - 9], lenLens[len - 9]);
      if (slot >= 3) {
        const uint32_t v = dist + 2 - base[slot];
        const int x = extra[slot];
        // In an aligned block the low three bits of the offset go through the aligned tree and the
        // rest is written plainly. With 5 extra bits, 22 is sent as 2 in two bits and then 6.
        // Slots with fewer than 3 extra bits do not use the tree.
        if (type == 2 && x >= 3) {
          if (x > 3) w.Put(v >> 3, x - 3);
          w.Put(v & 7, 3);  // aligned tree: all lengths 3, the code is the symbol
        } else {
          w.Put(v, x);
        }
      }
      // Copying one byte at a time lets a match overlap its own output: distance 2 after "ab" with
      // length 5 appends "ababa".
      for (uint32_t i = 0; i < len; ++i) e.plain.push_back(e.plain[e.plain.size() - dist]);
      pos += len;
      remaining -= len;
      afterOutput();
    }
  }
  w.Align();
  e.data = w.out;
  // When the total is a multiple of the frame size, the last afterOutput has recorded a start
  // behind the final frame. Dropping it leaves one entry per frame.
  if (e.frameStarts.size() > (o.total + TLZXDecoder::kFrameSize - 1) / TLZXDecoder::kFrameSize)
    e.frameStarts.pop_back();
  return e;
}

// chmlib's decoder, one call per frame, reset at every window, as chmlib reads a CHM section.
bool IndependentDecode(const Encoded& e, int windowBits, size_t total, std::vector<uint8_t>& out) {
  auto& lib = independent::ChmLib::Get();
  void* st = lib.lzxInit(windowBits);
  if (!st) return false;
  std::vector<uint8_t> in = e.data;
  in.resize(in.size() + 64, 0);
  out.assign(total, 0);
  // A 15-bit window holds one frame, so the state is reset before each frame but the first; a
  // 16-bit window holds two.
  const size_t framesPerWindow = (size_t(1) << windowBits) / TLZXDecoder::kFrameSize;
  bool ok = true;
  for (size_t f = 0; f * TLZXDecoder::kFrameSize < total; ++f) {
    if (f > 0 && f % framesPerWindow == 0) lib.lzxReset(st);
    const size_t start = e.frameStarts[f];
    const size_t end = f + 1 < e.frameStarts.size() ? e.frameStarts[f + 1] : e.data.size();
    const size_t outLen = std::min<size_t>(TLZXDecoder::kFrameSize, total - f * TLZXDecoder::kFrameSize);
    if (lib.lzxDecompress(st, in.data() + start, out.data() + f * TLZXDecoder::kFrameSize,
                          int(end - start), int(outLen)) != 0) {
      ADD_FAILURE() << "independent decoder failed at frame " << f << " of " << total << ", window "
                    << windowBits;
      ok = false;
      break;
    }
  }
  lib.lzxTeardown(st);
  return ok;
}

// Uses a new decoder for each call. The returned buffer has the full size even when decoding
// fails, so callers have to look at result. A function that returns a value cannot use the ASSERT
// macros, hence EXPECT.
std::vector<uint8_t> Decode(const Encoded& e, int windowBits, size_t total, int* result = nullptr,
                            size_t* produced = nullptr) {
  TLZXDecoder d;
  EXPECT_EQ(d.Init(windowBits), LZX_OK);
  std::vector<uint8_t> out(total);
  const int r = d.Decode(e.data.data(), e.data.size(), out.data(), out.size(), produced);
  if (result) *result = r;
  return out;
}

TEST(LZXDecoder, RandomStreamsDecodeToTheirPlainText) {
  // Verbatim, aligned and uncompressed blocks of odd and even lengths, blocks across frames,
  // resets at every window, matches through the repeated offsets.
  for (int bits : {15, 16, 17, 21}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      Options o;
      o.windowBits = bits;
      o.seed = seed * 31 + unsigned(bits);
      // The totals are 115011, 160022 and 205033 bytes. They cross several resets with 15 and 16
      // bits, at most one with 17 and none with 21.
      o.total = 70000 + seed * 45011;
      const Encoded e = Encode(o);
      int r = -1;
      const auto out = Decode(e, bits, o.total, &r);
      ASSERT_EQ(r, LZX_OK) << bits << "/" << seed;
      ASSERT_TRUE(out == e.plain) << bits << "/" << seed;
      std::vector<uint8_t> ref;
      auto& lib = independent::ChmLib::Get();
      if (lib.LzxOk()) {
        ASSERT_TRUE(IndependentDecode(e, bits, o.total, ref));
        ASSERT_TRUE(out == ref) << bits << "/" << seed;
      }
    }
  }
}

TEST(LZXDecoder, IntelCallTranslationMatchesTheIndependentDecoder) {
  auto& lib = independent::ChmLib::Get();
  if (!lib.LzxOk()) GTEST_SKIP() << "chmlib is not installed";
  // One window (the other decoder restarts its translation position at every reset).
  for (const std::vector<int>& types : {std::vector<int>{1}, std::vector<int>{2}, std::vector<int>{3},
                                        std::vector<int>{1, 2, 3}}) {
    Options o;
    // The window of 262144 bytes is larger than the output, so no reset happens.
    o.windowBits = 18;
    o.total = 200000;
    o.seed = unsigned(types.size() * 7 + size_t(types[0]));
    o.intelFileSize = 12000000;
    o.withE8Calls = true;
    o.blockTypes = types;
    const Encoded e = Encode(o);
    int r = -1;
    const auto out = Decode(e, o.windowBits, o.total, &r);
    ASSERT_EQ(r, LZX_OK);
    std::vector<uint8_t> ref;
    ASSERT_TRUE(IndependentDecode(e, o.windowBits, o.total, ref));
    EXPECT_TRUE(out == ref) << "block types " << types.size();
    // Plain text still holds the absolute targets. Equality would mean that no call was translated
    // and that the comparison above proved nothing about translation.
    EXPECT_FALSE(out == e.plain) << "the stream should hold translated calls";
  }
}

TEST(LZXDecoder, TranslationOnlyOnceEnabled) {
  // A main tree without a code for E8 and no uncompressed block: translation stays off.
  Options o;
  o.windowBits = 16;
  o.total = 50000;
  o.intelFileSize = 12000000;
  o.e8InTree = false;
  o.blockTypes = {1, 2};
  const Encoded e = Encode(o);
  int r = -1;
  EXPECT_TRUE(Decode(e, 16, o.total, &r) == e.plain);
  EXPECT_EQ(r, LZX_OK);
}

TEST(LZXDecoder, HandMadeUncompressedBlockUndoesTheCallTranslation) {
  // Header: translation on with file size 0x10000 (high half 1, low half 0); one uncompressed
  // block of 17 bytes.
  BitWriter w;
  w.Put(1, 1);
  w.Put(1, 16);
  w.Put(0, 16);
  w.Put(3, 3);
  w.Put(0, 16);
  w.Put(17, 8);
  // The header so far takes 33 + 3 + 24 = 60 bits, so 4 padding bits complete the fourth unit.
  w.PadForBytes();
  w.Le32(1);
  w.Le32(1);
  w.Le32(1);
  // E8 at position 2 with absolute target 0x100: relative = 0x100 - 2 = 0xFE.
  const uint8_t raw[17] = {'a', 'b', 0xE8, 0x00, 0x01, 0, 0, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};
  // LZX leaves calls in the last ten bytes of a frame alone. Of these 17 bytes that is everything
  // from position 7 on, so the E8 at position 2 is still translated.
  w.Bytes(raw, sizeof raw);
  w.out.push_back(0);
  TLZXDecoder d;
  ASSERT_EQ(d.Init(15), LZX_OK);
  std::vector<uint8_t> out(17);
  ASSERT_EQ(d.Decode(w.out.data(), w.out.size(), out.data(), out.size()), LZX_OK);
  std::vector<uint8_t> want(raw, raw + 17);
  want[3] = 0xFE;
  want[4] = 0x00;
  EXPECT_EQ(out, want);
}

TEST(LZXDecoder, Errors) {
  TLZXDecoder d;
  // Valid windows have 15 to 21 bits; 14 and 22 are the nearest values outside.
  for (int bits : {0, 14, 22, -1}) EXPECT_EQ(d.Init(bits), LZX_ERR_PARAM) << bits;
  std::vector<uint8_t> out(100);
  const uint8_t some[4] = {0, 0, 0, 0};
  EXPECT_EQ(d.Decode(some, 4, out.data(), out.size()), LZX_ERR_PARAM) << "no window set";
  ASSERT_EQ(d.Init(15), LZX_OK);

  // Block types 0 and 4 to 7 are damage.
  for (uint32_t type : {0u, 4u, 5u, 6u, 7u}) {
    BitWriter w;
    w.Put(0, 1);
    w.Put(type, 3);
    w.Put(0, 16);
    w.Put(100, 8);
    w.Align();
    // Zeros behind the 28 header bits make sure that the block type causes the error and not a
    // lack of input.
    w.out.resize(64, 0);
    EXPECT_EQ(d.Decode(w.out.data(), w.out.size(), out.data(), out.size()), LZX_ERR_DATA) << type;
  }

  Options o;
  o.windowBits = 15;
  o.total = 100000;
  o.blockTypes = {1};
  const Encoded e = Encode(o);
  // Truncated input: an error, and only the frames before the cut are reported as produced.
  {
    // The cut falls 100 bytes into the third frame, so two whole frames count as produced. The
    // decoder is used again after this failure, and each Decode call has to start afresh.
    const size_t cut = e.frameStarts[2] + 100;
    std::vector<uint8_t> part(e.data.begin(), e.data.begin() + long(cut));
    std::vector<uint8_t> o2(o.total);
    size_t produced = 99;
    EXPECT_EQ(d.Decode(part.data(), part.size(), o2.data(), o2.size(), &produced), LZX_ERR_DATA);
    EXPECT_EQ(produced, 2u * TLZXDecoder::kFrameSize);
    EXPECT_TRUE(std::equal(o2.begin(), o2.begin() + long(produced), e.plain.begin()));
  }
  // Asking for more output than the stream holds.
  {
    std::vector<uint8_t> o2(o.total + 5000);
    EXPECT_EQ(d.Decode(e.data.data(), e.data.size(), o2.data(), o2.size()), LZX_ERR_DATA);
  }
  // Asking for less is fine.
  {
    std::vector<uint8_t> o2(1234);
    EXPECT_EQ(d.Decode(e.data.data(), e.data.size(), o2.data(), o2.size()), LZX_OK);
    EXPECT_TRUE(std::equal(o2.begin(), o2.end(), e.plain.begin()));
  }
  // Empty input.
  EXPECT_EQ(d.Decode(nullptr, 0, out.data(), out.size()), LZX_ERR_DATA);
}

TEST(LZXDecoder, MatchesMustStayInsideTheWindowAndTheOutput) {
  // Verbatim block: literals, then a match of the given distance and length.
  auto stream = [](size_t literals, uint32_t dist, uint32_t len) {
    const int mainN = 256 + 8 * 30;
    const auto lens = CompleteLengths(mainN, std::vector<bool>(size_t(mainN), true));
    const auto codes = CanonicalCodes(lens);
    const auto lenLens = CompleteLengths(249, std::vector<bool>(249, true));
    std::vector<bool> pa(20, false);
    for (int i = 0; i <= 16; ++i) pa[size_t(i)] = true;
    const auto pre = CompleteLengths(20, pa);
    const auto preCodes = CanonicalCodes(pre);
    BitWriter w;
    w.Put(0, 1);
    w.Put(1, 3);
    const size_t blockLen = literals + len;
    w.Put(uint32_t(blockLen >> 8), 16);
    w.Put(uint32_t(blockLen & 0xFF), 8);
    auto lengths = [&](const std::vector<uint8_t>& now, int from, int to) {
      for (int i = 0; i < 20; ++i) w.Put(pre[size_t(i)], 4);
      for (int x = from; x < to; ++x) {
        const int z = (17 - now[size_t(x)]) % 17;
        w.Put(preCodes[size_t(z)], pre[size_t(z)]);
      }
    };
    lengths(lens, 0, 256);
    lengths(lens, 256, mainN);
    lengths(lenLens, 0, 249);
    size_t pos = 0;
    for (size_t i = 0; i < literals; ++i) {
      w.Put(codes['x'], lens['x']);
      if (++pos % 32768 == 0) w.Align();
    }
    // Slot for an explicit distance (extra bits as the format fixes them).
    uint32_t f = dist + 2, b = 0, slot = 0, x = 0;
    // Walks the slots with b as the running base. Distance 50 gives f = 52, which falls into slot
    // 11 (48 to 63), so the value 4 follows in 4 bits. Since f is at least 3, the slots of the
    // repeated offsets are never chosen.
    for (int s = 0; s < 30; ++s) {
      const int ex = s < 4 ? 0 : (s - 2) / 2;
      if (b <= f && f < b + (1u << ex)) {
        slot = uint32_t(s);
        x = uint32_t(ex);
        break;
      }
      b += 1u << ex;
    }
    const uint32_t lh = std::min<uint32_t>(len - 2, 7);
    const int s = int(256 + slot * 8 + lh);
    w.Put(codes[size_t(s)], lens[size_t(s)]);
    if (lh == 7) {
      const auto lc = CanonicalCodes(lenLens);
      w.Put(lc[len - 9], lenLens[len - 9]);
    }
    w.Put(f - b, int(x));
    w.Align();
    // Spare zeros keep the decoder from running out of input, so the results below depend on the
    // match alone.
    w.out.resize(w.out.size() + 8, 0);
    return w.out;
  };
  TLZXDecoder d;
  ASSERT_EQ(d.Init(15), LZX_OK);
  {
    const auto s = stream(100, 50, 20);
    std::vector<uint8_t> out(120);
    EXPECT_EQ(d.Decode(s.data(), s.size(), out.data(), out.size()), LZX_OK);
  }
  {
    // Only 100 bytes exist when the match starts, so distance 101 is one too far.
    const auto s = stream(100, 101, 20);  // reaches before the start of the output
    std::vector<uint8_t> out(120);
    EXPECT_EQ(d.Decode(s.data(), s.size(), out.data(), out.size()), LZX_ERR_DATA);
  }
  {
    // The match would end at 32780, 12 bytes behind the window, and this is reported as a
    // parameter error rather than as damaged data.
    const auto s = stream(32760, 1000, 20);  // runs past the end of the 32 KiB window
    std::vector<uint8_t> out(32780);
    EXPECT_EQ(d.Decode(s.data(), s.size(), out.data(), out.size()), LZX_ERR_PARAM);
  }
}

TEST(LZXDecoder, ProcessWideEntryPoints) {
  Options o;
  o.windowBits = 16;
  o.total = 40000;
  const Encoded e = Encode(o);
  ASSERT_EQ(InitLZXDecoder(16), LZX_OK);
  std::vector<uint8_t> out(o.total);
  EXPECT_EQ(DecodeLZXSection(e.data.data(), out.data(), e.data.size(), out.size()), LZX_OK);
  EXPECT_TRUE(out == e.plain);
  // A failed initialization also drops the window set before: the same stream that was just
  // decoded is now refused.
  EXPECT_EQ(InitLZXDecoder(3), LZX_ERR_PARAM);
  EXPECT_EQ(DecodeLZXSection(e.data.data(), out.data(), e.data.size(), out.size()), LZX_ERR_PARAM);
}

}  // namespace
