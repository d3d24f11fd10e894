#pragma once
// LZX decompression (the LZX format of CAB and CHM files) for the CHM unpacker. A section is
// decoded in one run from its start; the decoder resets at each block that begins exactly where the
// output has filled the window, realigns the input at every 32768-byte frame and undoes the Intel
// E8 call translation frame by frame.

#include <cstddef>
#include <cstdint>
#include <vector>

// Results of InitLZXDecoder and DecodeLZXSection.
constexpr int LZX_OK = 0;
constexpr int LZX_ERR_PARAM = 1;  // window bits refused, no window set, a match past the window end
constexpr int LZX_ERR_DATA = 2;   // damaged data: bad block type or tree, input ended, output short

class TLZXDecoder {
 public:
  static constexpr int kFrameSize = 32768;
  static constexpr int kMainMax = 256 + 8 * 50;
  static constexpr int kLengthSymbols = 249;

  // Window of 2^windowBits bytes, 15 <= windowBits <= 21; anything else gives LZX_ERR_PARAM.
  int Init(int windowBits);
  // Decodes inLen bytes of one section into exactly outLen bytes of out. produced (optional)
  // receives how many leading bytes of out are final: outLen on success, the complete frames
  // before the damage on failure.
  int Decode(const uint8_t* in, size_t inLen, uint8_t* out, size_t outLen,
             size_t* produced = nullptr);

 private:
  int windowBits_ = 0;
  uint32_t windowSize_ = 0;
  int mainElements_ = 0;
};

// The process-wide decoder the CHM unpacker uses (one per thread).
int InitLZXDecoder(int windowBits);
int DecodeLZXSection(const uint8_t* input, uint8_t* output, size_t inputLength, size_t outputLength,
                     size_t* produced = nullptr);
