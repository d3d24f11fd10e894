#include "core/zLibCrypto.h"

namespace qcrypto {
namespace {

void Bind(void* ALib, const char* AFileName, TApi& AApi){QVT_LIBCRYPTO_FUNCTIONS(QVT_LATE_BIND)}

// The library of OpenSSL 3.
rtl::TLateLibrary<TApi>& Library() {
  static auto* lib = new rtl::TLateLibrary<TApi>("libcrypto.so.3", Bind);
  return *lib;
}

}  // namespace

const TApi& Api() { return Library().Get(); }

void LoadForTest(const char* AFileName) { Library().LoadForTest(AFileName); }

}  // namespace qcrypto
