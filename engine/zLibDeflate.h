#pragma once
// libdeflate, loaded at the first GZIP member decoded whole (or the first report packed) instead of
// linked (rtl/LateLibrary.h). The functions are libdeflate's own under the same names in this
// namespace, always called by their qualified names. While the library cannot be loaded,
// libdeflate_alloc_decompressor and libdeflate_alloc_compressor answer nullptr and zlib's stream
// coder does the work: the members are decoded as those that are not decoded whole, the report is
// packed piece by piece.

#include <libdeflate.h>

#include "rtl/LateLibrary.h"

// The functions of libdeflate that the program calls.
#define QVT_LIBDEFLATE_FUNCTIONS(X)  \
  X(libdeflate_alloc_decompressor)   \
  X(libdeflate_free_decompressor)    \
  X(libdeflate_gzip_decompress_ex)   \
  X(libdeflate_alloc_compressor)     \
  X(libdeflate_free_compressor)      \
  X(libdeflate_deflate_compress)     \
  X(libdeflate_deflate_compress_bound) \
  X(libdeflate_crc32)

namespace qdeflate {

struct TApi : rtl::TLateApi {
  QVT_LIBDEFLATE_FUNCTIONS(QVT_LATE_SLOT)
};

// The library's functions, loaded at the first call.
const TApi& Api();
// Tests: libdeflate loaded from that file name from now on ("" for the usual one again).
void LoadForTest(const char* AFileName);

using rtl::NotLoaded;
QVT_LIBDEFLATE_FUNCTIONS(QVT_LATE_FORWARD)

}  // namespace qdeflate
