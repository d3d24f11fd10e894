#pragma once
// libdeflate, loaded at the first GZIP member decoded whole instead of linked (rtl/LateLibrary.h).
// The functions are libdeflate's own under the same names in this namespace, always called by their
// qualified names. While the library cannot be loaded, libdeflate_alloc_decompressor answers
// nullptr and the members are decoded by zlib's stream decoder, as those that are not decoded
// whole.

#include <libdeflate.h>

#include "rtl/LateLibrary.h"

// The functions of libdeflate that the program calls.
#define QVT_LIBDEFLATE_FUNCTIONS(X) \
  X(libdeflate_alloc_decompressor)  \
  X(libdeflate_free_decompressor)   \
  X(libdeflate_gzip_decompress_ex)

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
