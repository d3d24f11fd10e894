/*
 * Decodes one LZX stream into a caller's buffer. Init fixes the window size; Decode then sets up a
 * Session whose Run reads block after block: header, Huffman code lengths, then literals and
 * matches, or plain bytes. The output buffer is also the history that matches copy from, so the E8
 * call translation is undone only after decoding has ended. Damage found at any depth is thrown as
 * LZXFail and turned into a result code in Decode. The free functions at the end use one decoder
 * per thread.
 */
#include "engine/zLZX.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

struct LZXFail {
  int code;
};

[[noreturn]] void Fail(int code) { throw LZXFail{code}; }

// Extra bits and base position of every position slot.
struct SlotTables {
  std::array<uint8_t, 51> extra{};
  std::array<uint32_t, 51> base{};
  SlotTables() {
    // Extra bits grow by one every two slots from slot 4 on and stop at 17; each base is the
    // previous base plus the span of its slot. Extra bits run 0,0,0,0,1,1,2,2 and bases
    // 0,1,2,3,4,6,8,12.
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
};
const SlotTables kSlots;

// Little-endian 16-bit words, bits taken from the most significant end. Up to two bytes past the
// input read as zeros (the decoder looks ahead 16 bits); needing more is damaged data.
class BitReader {
 public:
  BitReader(const uint8_t* in, size_t len) : in_(in), len_(len) {}

  // The unread bits sit at the top of buf_ and left_ counts them. A new word goes right below
  // them: with 5 bits left it is shifted by 43 and fills bits 58 to 43. No request exceeds 17
  // bits, so the shift stays positive.
  void Ensure(int n) {
    while (left_ < n) {
      uint32_t w = 0;
      if (pos_ + 2 <= len_) {
        w = uint32_t(in_[pos_]) | (uint32_t(in_[pos_ + 1]) << 8);
      } else if (pos_ < len_) {
        w = in_[pos_];
      }
      pos_ += 2;
      if (pos_ > len_ + 2) Fail(LZX_ERR_DATA);
      buf_ |= uint64_t(w) << (48 - left_);
      left_ += 16;
    }
  }
  uint32_t Peek(int n) const { return uint32_t(buf_ >> (64 - n)); }
  void Remove(int n) {
    buf_ <<= n;
    left_ -= n;
  }
  uint32_t Read(int n) {
    // Peek(0) would shift a 64-bit value by 64, which is undefined, and slots without extra bits
    // do ask for 0 bits.
    if (n == 0) return 0;
    Ensure(n);
    uint32_t v = Peek(n);
    Remove(n);
    return v;
  }
  // Frame end: drop what is left of the current 16-bit word.
  void AlignWord() {
    // Input is loaded in whole words, so the remainder modulo 16 belongs to the current one: of 21
    // bits, 5 are dropped and 16 stay.
    if (left_ & 15) Remove(left_ & 15);
  }
  // Start of the byte part of an uncompressed block: 1 to 16 bits of padding, then bytes.
  void AlignForBytes() {
    int r = left_ & 15;
    if (r) {
      Remove(r);
    } else if (left_ >= 16) {
      Remove(16);
    } else {
      // Nothing is buffered, so the 16 padding bits are still in the input and are skipped there.
      pos_ += 2;
    }
    // Whole words loaded ahead are given back to the input: with 20 bits left, 4 are dropped as
    // padding and pos_ moves back 2 bytes.
    pos_ -= size_t(left_ / 8);
    left_ = 0;
    buf_ = 0;
  }
  // Byte access while bits are not in use (uncompressed blocks).
  size_t Available() const { return pos_ < len_ ? len_ - pos_ : 0; }
  const uint8_t* Bytes() const { return in_ + pos_; }
  void SkipBytes(size_t n) { pos_ += n; }

 private:
  const uint8_t* in_;
  size_t len_;
  size_t pos_ = 0;
  uint64_t buf_ = 0;
  int left_ = 0;
};

// Canonical Huffman table: codes of up to 16 bits, shorter codes first, symbols in order within a
// length. Codes up to kFast bits resolve in one look-up.
class HuffTable {
 public:
  static constexpr int kFast = 10;

  // False for an over-subscribed set of lengths. An incomplete set is accepted; a code that has no
  // symbol fails when it is met.
  bool Build(const uint8_t* lens, int n) {
    // Lengths must not exceed 16, the last index of count_. Length 0 marks an unused symbol and is
    // taken out of the count.
    std::fill(std::begin(count_), std::end(count_), uint16_t(0));
    for (int i = 0; i < n; ++i) count_[lens[i]]++;
    count_[0] = 0;
    int32_t left = 1;
    for (int l = 1; l <= 16; ++l) {
      // Tracks the codes still free at each length. Three codes of length 1 give 2 - 3 = -1, which
      // no prefix code can satisfy.
      left = (left << 1) - count_[l];
      if (left < 0) return false;
    }
    // Without any code the 1 is doubled 16 times and nothing is taken off. Such a table is legal
    // until a symbol is needed from it.
    empty_ = (left == (1 << 16));
    uint32_t code = 0;
    uint16_t off = 0;
    // Lengths 1, 2, 2 give the codes 0, 10 and 11: first_[1] is 0 and first_[2] is (0 + 1) << 1 =
    // 2. offset_ says where the symbols of a length start in sorted_.
    for (int l = 1; l <= 16; ++l) {
      first_[l] = code;
      offset_[l] = off;
      off = uint16_t(off + count_[l]);
      code = (code + count_[l]) << 1;
    }
    uint16_t next[17];
    std::copy(std::begin(offset_), std::end(offset_), next);
    for (int i = 0; i < n; ++i)
      if (lens[i]) sorted_[next[lens[i]]++] = uint16_t(i);
    std::fill(std::begin(fast_), std::end(fast_), uint32_t(0));
    for (int l = 1; l <= kFast; ++l) {
      for (uint32_t k = 0; k < count_[l]; ++k) {
        uint32_t c = first_[l] + k;
        uint32_t sym = sorted_[offset_[l] + k];
        // A short code fills every slot that begins with it: code 10 of length 2 takes 512 to 767.
        // An entry holds the length above the symbol, so a used slot is never 0 and Decode can
        // read 0 as "longer code or none".
        uint32_t from = c << (kFast - l), span = 1u << (kFast - l);
        for (uint32_t e = 0; e < span; ++e) fast_[from + e] = (uint32_t(l) << 16) | sym;
      }
    }
    return true;
  }
  bool Empty() const { return empty_; }

  int Decode(BitReader& br) const {
    br.Ensure(16);
    uint32_t peek = br.Peek(16);
    uint32_t e = fast_[peek >> (16 - kFast)];
    if (e) {
      br.Remove(int(e >> 16));
      return int(e & 0xFFFF);
    }
    // Longer codes are tried by rising length; at the right length the code lies within count_ of
    // the first one.
    for (int l = kFast + 1; l <= 16; ++l) {
      uint32_t c = peek >> (16 - l);
      if (c >= first_[l] && c - first_[l] < count_[l]) {
        br.Remove(l);
        return sorted_[offset_[l] + (c - first_[l])];
      }
    }
    Fail(LZX_ERR_DATA);
  }

 private:
  bool empty_ = true;
  uint16_t count_[17] = {};
  uint32_t first_[17] = {};
  uint16_t offset_[17] = {};
  uint16_t sorted_[TLZXDecoder::kMainMax] = {};
  uint32_t fast_[1 << kFast] = {};
};

// The state of a single Decode call. R0 to R2 are the last match offsets, newest first.
struct Session {
  BitReader br;
  uint8_t* out;
  size_t outLen;
  size_t outPos = 0;
  uint32_t windowSize;
  int mainElements;

  uint8_t mainLens[TLZXDecoder::kMainMax] = {};
  uint8_t lengthLens[TLZXDecoder::kLengthSymbols] = {};
  uint8_t alignedLens[8] = {};
  HuffTable mainTree, lengthTree, alignedTree, preTree;
  uint32_t R0 = 1, R1 = 1, R2 = 1;

  int32_t intelFileSize = 0;
  // Once set it stays set, even across Reset; frames finished before that are recorded with 0 and
  // left untranslated.
  bool intelStarted = false;
  // Per finished frame: the file size that its E8 translation uses, 0 for none.
  std::vector<int32_t> frameTranslation;
  size_t nextFrameEnd = TLZXDecoder::kFrameSize;

  Session(const uint8_t* in, size_t inLen, uint8_t* o, size_t oLen, uint32_t ws, int me)
      : br(in, inLen), out(o), outLen(oLen), windowSize(ws), mainElements(me) {}

  void ReadStreamHeader() {
    intelFileSize = 0;
    if (br.Read(1)) {
      uint32_t hi = br.Read(16);
      uint32_t lo = br.Read(16);
      intelFileSize = int32_t((hi << 16) | lo);
    }
  }

  void Reset() {
    // Lengths are sent as differences to the previous ones, so they must start again from zero
    // along with the offsets.
    R0 = R1 = R2 = 1;
    std::memset(mainLens, 0, sizeof mainLens);
    std::memset(lengthLens, 0, sizeof lengthLens);
    ReadStreamHeader();
  }

  // Tree lengths [first, last) coded as differences to the previous lengths through a pre-tree.
  void ReadLengths(uint8_t* lens, int first, int last) {
    uint8_t pre[20];
    // Each call reads its own pre-tree of 20 four-bit lengths. Its symbols 0 to 16 are
    // differences, 17 and 18 are runs of 4 to 19 and 20 to 51 zeros, and 19 repeats one new length
    // 4 or 5 times. Runs are cut at last.
    for (auto& p : pre) p = uint8_t(br.Read(4));
    if (!preTree.Build(pre, 20)) Fail(LZX_ERR_DATA);
    int x = first;
    while (x < last) {
      int z = preTree.Decode(br);
      if (z == 17) {
        int y = int(br.Read(4)) + 4;
        while (y-- && x < last) lens[x++] = 0;
      } else if (z == 18) {
        int y = int(br.Read(5)) + 20;
        while (y-- && x < last) lens[x++] = 0;
      } else if (z == 19) {
        int y = int(br.Read(1)) + 4;
        int d = preTree.Decode(br);
        if (d > 16) Fail(LZX_ERR_DATA);
        // The difference is applied to the old length at the start of the run, and the result
        // fills the whole run.
        uint8_t v = uint8_t((lens[x] + 17 - d) % 17);
        while (y-- && x < last) lens[x++] = v;
      } else {
        // Subtracts modulo 17: an old length of 3 and a difference of 5 give (3 + 17 - 5) % 17 =
        // 15.
        lens[x] = uint8_t((lens[x] + 17 - z) % 17);
        ++x;
      }
    }
  }

  void ReadMainAndLengthTrees() {
    ReadLengths(mainLens, 0, 256);
    ReadLengths(mainLens, 256, mainElements);
    if (!mainTree.Build(mainLens, mainElements)) Fail(LZX_ERR_DATA);
    // The byte E8 can occur in the output only if it has a code here or comes from an uncompressed
    // block, so translation starts at the first of these.
    if (mainLens[0xE8] != 0) intelStarted = true;
    ReadLengths(lengthLens, 0, TLZXDecoder::kLengthSymbols);
    if (!lengthTree.Build(lengthLens, TLZXDecoder::kLengthSymbols)) Fail(LZX_ERR_DATA);
  }

  // Called after output was produced: finishes every frame the output has reached.
  void FrameCheck() {
    while (outPos >= nextFrameEnd) {
      frameTranslation.push_back(intelStarted ? intelFileSize : 0);
      nextFrameEnd += TLZXDecoder::kFrameSize;
      // The bits of the next frame start on a word boundary. In an uncompressed block no bits are
      // buffered and this does nothing.
      br.AlignWord();
    }
  }

  void CopyMatch(uint32_t offset, uint32_t length, uint32_t& remaining) {
    if (length > remaining) Fail(LZX_ERR_DATA);
    // The mask works because the window size is a power of two. A match may not run across a
    // window boundary, and its source may not lie before the start of the output.
    uint32_t winPos = uint32_t(outPos & (windowSize - 1));
    if (uint64_t(winPos) + length > windowSize) Fail(LZX_ERR_PARAM);
    if (offset == 0 || offset > outPos) Fail(LZX_ERR_DATA);
    // Only the copy is cut at the end of the buffer; the block is still charged the full length.
    size_t n = std::min<size_t>(length, outLen - outPos);
    uint8_t* dst = out + outPos;
    const uint8_t* src = dst - offset;
    if (offset >= n) {
      std::memcpy(dst, src, n);
    } else {
      // Source and target overlap, so bytes just written are read again: offset 2 and length 5
      // after "ab" append "ababa". A block copy would not guarantee that.
      for (size_t i = 0; i < n; ++i) dst[i] = src[i];
    }
    outPos += n;
    remaining -= length;
  }

  void DecodeCompressedBlock(uint32_t& remaining, bool aligned) {
    while (remaining > 0 && outPos < outLen) {
      int sym = mainTree.Decode(br);
      if (sym < 256) {
        out[outPos++] = uint8_t(sym);
        --remaining;
      } else {
        // The low 3 bits give the length, the rest the slot. Symbol 296 gives 40: length 0 + 2 and
        // slot 5, whose offset is 6 - 2 plus one extra bit, so 4 or 5.
        sym -= 256;
        uint32_t length = uint32_t(sym & 7);
        if (length == 7) {
          if (lengthTree.Empty()) Fail(LZX_ERR_DATA);
          length += uint32_t(lengthTree.Decode(br));
        }
        length += 2;
        int slot = sym >> 3;
        uint32_t offset;
        if (slot == 0) {
          offset = R0;
        } else if (slot == 1) {
          // A repeated offset changes places with R0; the third one stays where it is.
          offset = R1;
          R1 = R0;
          R0 = offset;
        } else if (slot == 2) {
          offset = R2;
          R2 = R0;
          R0 = offset;
        } else {
          int extra = kSlots.extra[size_t(slot)];
          offset = kSlots.base[size_t(slot)] - 2;
          if (aligned && extra >= 3) {
            // In aligned blocks the low 3 offset bits come from their own tree and only the bits
            // above them are read raw: 5 extra bits are 2 raw bits and one tree symbol.
            if (extra > 3) offset += br.Read(extra - 3) << 3;
            offset += uint32_t(alignedTree.Decode(br));
          } else {
            offset += br.Read(extra);
          }
          R2 = R1;
          R1 = R0;
          R0 = offset;
        }
        CopyMatch(offset, length, remaining);
      }
      if (outPos >= nextFrameEnd) FrameCheck();
    }
  }

  void DecodeUncompressedBlock(uint32_t& remaining) {
    while (remaining > 0 && outPos < outLen) {
      size_t avail = br.Available();
      if (avail == 0) Fail(LZX_ERR_DATA);
      size_t frameLeft = nextFrameEnd - outPos;
      // Also cut at the frame end, so that FrameCheck sees each frame exactly when it is full.
      size_t n = std::min({size_t(remaining), avail, outLen - outPos, frameLeft});
      std::memcpy(out + outPos, br.Bytes(), n);
      br.SkipBytes(n);
      outPos += n;
      remaining -= uint32_t(n);
      if (outPos >= nextFrameEnd) FrameCheck();
    }
  }

  void Run() {
    Reset();
    int blockType = 0;
    uint32_t blockLength = 0;
    while (outPos < outLen) {
      // An uncompressed block of odd length is followed by one padding byte, which must go before
      // the next header is read as words.
      if (blockType == 3 && (blockLength & 1)) br.SkipBytes(1);
      // Tested between blocks only: output that ends on a multiple of the window size is followed
      // by a new stream header.
      if (outPos > 0 && (outPos & (windowSize - 1)) == 0) Reset();
      blockType = int(br.Read(3));
      uint32_t hi = br.Read(16);
      uint32_t lo = br.Read(8);
      // The length has 24 bits, high part first: 0x0080 and 0x00 give 32768.
      blockLength = (hi << 8) | lo;
      uint32_t remaining = blockLength;
      switch (blockType) {
        case 2:
          // The aligned tree's lengths precede the other trees in the stream, so this order is
          // fixed.
          for (auto& a : alignedLens) a = uint8_t(br.Read(3));
          if (!alignedTree.Build(alignedLens, 8)) Fail(LZX_ERR_DATA);
          ReadMainAndLengthTrees();
          DecodeCompressedBlock(remaining, true);
          break;
        case 1:
          ReadMainAndLengthTrees();
          DecodeCompressedBlock(remaining, false);
          break;
        case 3: {
          intelStarted = true;
          // Must come before the byte access: it drops the padding and hands back the words loaded
          // ahead.
          br.AlignForBytes();
          if (br.Available() < 12) Fail(LZX_ERR_DATA);
          const uint8_t* p = br.Bytes();
          R0 = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
          R1 = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
          R2 = uint32_t(p[8]) | uint32_t(p[9]) << 8 | uint32_t(p[10]) << 16 | uint32_t(p[11]) << 24;
          br.SkipBytes(12);
          DecodeUncompressedBlock(remaining);
          break;
        }
        default:
          Fail(LZX_ERR_DATA);
      }
      // Blocks of no length cannot spin: every header consumes input, and the reader stops
      // two bytes past its end.
    }
    // FrameCheck has recorded the full frames; a shorter last one is added here, and only when
    // decoding did not fail.
    if (outPos % TLZXDecoder::kFrameSize != 0)
      frameTranslation.push_back(intelStarted ? intelFileSize : 0);
  }

  // Undo the E8 call translation frame by frame: never in the last 10 bytes of a frame, only in
  // the first 32768 frames.
  void UndoE8() {
    for (size_t f = 0; f < frameTranslation.size() && f < 32768; ++f) {
      int64_t fileSize = frameTranslation[f];
      if (fileSize == 0) continue;
      size_t start = f * TLZXDecoder::kFrameSize;
      size_t size = std::min<size_t>(TLZXDecoder::kFrameSize, outLen - start);
      if (size <= 10) continue;
      uint8_t* data = out + start;
      size_t end = size - 10;
      // Position of the current byte in the whole output; it moves in step with i.
      int64_t curpos = int64_t(start);
      size_t i = 0;
      while (i < end) {
        if (data[i] != 0xE8) {
          ++i;
          ++curpos;
          continue;
        }
        uint8_t* p = data + i + 1;
        int64_t abs = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
        // Turns a stored absolute target back into a relative one. At position 1000 a stored 5000
        // becomes 4000; with a file size of 100000 a stored -200 becomes 99800. Values out of
        // range stay as they are.
        if (abs >= -curpos && abs < fileSize) {
          int64_t rel = abs >= 0 ? abs - curpos : abs + fileSize;
          uint32_t r = uint32_t(rel);
          p[0] = uint8_t(r);
          p[1] = uint8_t(r >> 8);
          p[2] = uint8_t(r >> 16);
          p[3] = uint8_t(r >> 24);
        }
        // Steps over the operand whether it was changed or not, so an E8 inside it is not taken
        // for a call.
        i += 5;
        curpos += 5;
      }
    }
  }
};

int MainElementsFor(int windowBits) {
  // Window bits 15 give 30 slots and 256 + 240 = 496 elements; 20 and 21 depart from the doubling
  // rule.
  int slots = windowBits == 20 ? 42 : windowBits == 21 ? 50 : windowBits * 2;
  return 256 + 8 * slots;
}

}  // namespace

int TLZXDecoder::Init(int windowBits) {
  if (windowBits < 15 || windowBits > 21) {
    // A size of 0 makes Decode refuse to run until a later Init succeeds.
    windowBits_ = 0;
    windowSize_ = 0;
    return LZX_ERR_PARAM;
  }
  windowBits_ = windowBits;
  windowSize_ = 1u << windowBits;
  mainElements_ = MainElementsFor(windowBits);
  return LZX_OK;
}

int TLZXDecoder::Decode(const uint8_t* in, size_t inLen, uint8_t* out, size_t outLen,
                        size_t* produced) {
  if (produced) *produced = 0;
  if (windowSize_ == 0) return LZX_ERR_PARAM;
  if (outLen == 0) return LZX_OK;
  if (out == nullptr || (in == nullptr && inLen != 0)) return LZX_ERR_DATA;
  // Stands in for a null pointer with length 0, so the reader's pointer is always a real one.
  static const uint8_t kNone[1] = {0};
  auto s = std::make_unique<Session>(in ? in : kNone, inLen, out, outLen, windowSize_,
                                     mainElements_);
  int result = LZX_OK;
  try {
    s->Run();
  } catch (const LZXFail& f) {
    result = f.code;
  }
  // On failure only the frames finished before the damage are translated and reported.
  s->UndoE8();
  if (produced)
    *produced = result == LZX_OK ? outLen
                                 : std::min(outLen, s->frameTranslation.size() * size_t(kFrameSize));
  return result;
}

namespace {
// Each thread has its own decoder, so InitLZXDecoder must be called on the thread that decodes.
thread_local TLZXDecoder gDecoder;
}

int InitLZXDecoder(int windowBits) { return gDecoder.Init(windowBits); }

// Both pointers come before both lengths here, unlike in Decode.
int DecodeLZXSection(const uint8_t* input, uint8_t* output, size_t inputLength,
                     size_t outputLength, size_t* produced) {
  return gDecoder.Decode(input, inputLength, output, outputLength, produced);
}
