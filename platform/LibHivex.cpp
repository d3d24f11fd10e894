#include "platform/LibHivex.h"

namespace qhivex {
namespace {

void Bind(void* ALib, const char* AFileName, TApi& AApi){QVT_LIBHIVEX_FUNCTIONS(QVT_LATE_BIND)}

// The library of ABI 0, the one every libhivex provides.
rtl::TLateLibrary<TApi>& Library() {
  static auto* lib = new rtl::TLateLibrary<TApi>("libhivex.so.0", Bind);
  return *lib;
}

}  // namespace

const TApi& Api() { return Library().Get(); }

void LoadForTest(const char* AFileName) { Library().LoadForTest(AFileName); }

}  // namespace qhivex
