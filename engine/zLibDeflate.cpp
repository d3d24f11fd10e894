#include "engine/zLibDeflate.h"

namespace qdeflate {
namespace {

void Bind(void* ALib, const char* AFileName, TApi& AApi){QVT_LIBDEFLATE_FUNCTIONS(QVT_LATE_BIND)}

// The library of ABI 0, the one every libdeflate since 1.0 provides.
rtl::TLateLibrary<TApi>& Library() {
  static auto* lib = new rtl::TLateLibrary<TApi>("libdeflate.so.0", Bind);
  return *lib;
}

}  // namespace

const TApi& Api() { return Library().Get(); }

void LoadForTest(const char* AFileName) { Library().LoadForTest(AFileName); }

}  // namespace qdeflate
