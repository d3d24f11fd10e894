#pragma once
// The bit input of the ZIP method decoders (Deflate64, Implode): bits taken least significant
// first from the bytes of a stream, never more bytes than the packed size allows. Past the end
// zero bits are fed so that a look-ahead never fails; consuming one of them marks an overrun,
// which the decoders turn into an error after each symbol.

#include <cstdint>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class TLSBBitReader {
 public:
  TLSBBitReader(TStream& in, Int64 limit) : in_(in), left_(limit < 0 ? 0 : limit) {}

  // At least n bits (n <= 56) in the buffer.
  void Need(int n) {
    while (count_ < n) Feed();
  }
  uint32_t Peek(int n) const { return uint32_t(buf_ & ((uint64_t(1) << n) - 1)); }
  void Drop(int n) {
    if (n > count_ - pad_) overrun_ = true;
    buf_ >>= n;
    count_ -= n;
    if (pad_ > count_) pad_ = count_;
  }
  uint32_t Bits(int n) {
    if (n == 0) return 0;
    Need(n);
    const uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  void AlignToByte() { Drop(count_ % 8); }
  // True once a bit past the end of the input was consumed.
  bool Overrun() const { return overrun_; }
  // Bytes taken from the stream so far (a few may still wait in the bit buffer).
  Int64 BytesRead() const { return read_; }

 private:
  void Feed() {
    uint8_t b = 0;
    if (pos_ < len_ || Fill())
      b = block_[pos_++];
    else
      pad_ += 8;
    buf_ |= uint64_t(b) << count_;
    count_ += 8;
  }
  bool Fill() {
    if (left_ <= 0) return false;
    if (block_.empty()) block_.resize(kBlock);
    const Int64 want = left_ < Int64(kBlock) ? left_ : Int64(kBlock);
    const Int64 got = in_.Read(block_.data(), want);
    if (got <= 0) {
      left_ = 0;
      return false;
    }
    left_ -= got;
    read_ += got;
    pos_ = 0;
    len_ = size_t(got);
    return true;
  }

  static constexpr size_t kBlock = 65536;
  TStream& in_;
  Int64 left_;
  Int64 read_ = 0;
  std::vector<uint8_t> block_;
  size_t pos_ = 0, len_ = 0;
  uint64_t buf_ = 0;
  int count_ = 0;  // bits in buf_
  int pad_ = 0;    // of them, zero bits fed past the end (the top ones)
  bool overrun_ = false;
};

// Output through a window of the last 2^bits bytes, flushed to the stream in blocks; never more
// than the allowed total.
class TWindowOutput {
 public:
  TWindowOutput(TStream& out, int bits, Int64 maxOut)
      : out_(out), window_(size_t(1) << bits), mask_((size_t(1) << bits) - 1), max_(maxOut) {}
  Int64 Total() const { return total_; }
  bool Full() const { return total_ >= max_; }
  // The byte dist bytes back (1 = the last one); zero before the start of the output.
  uint8_t Back(size_t dist) const {
    return dist <= UInt64(total_) ? window_[(pos_ - dist) & mask_] : 0;
  }
  // False when the byte would go beyond the allowed total.
  bool Put(uint8_t b) {
    if (total_ >= max_) return false;
    window_[pos_] = b;
    pos_ = (pos_ + 1) & mask_;
    ++total_;
    ++pending_;
    if (pos_ == 0) Flush();
    return true;
  }
  // Writes the bytes not written yet (they never wrap: a wrap flushes).
  void Flush() {
    if (pending_ > 0) out_.WriteBuffer(window_.data() + flushed_, Int64(pending_));
    flushed_ = pos_;
    pending_ = 0;
  }

 private:
  TStream& out_;
  std::vector<uint8_t> window_;
  size_t mask_;
  size_t pos_ = 0, flushed_ = 0, pending_ = 0;
  Int64 total_ = 0;
  Int64 max_;
};
