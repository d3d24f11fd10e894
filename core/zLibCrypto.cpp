#include "core/zLibCrypto.h"

#include "core/zLogSystem.h"
#include "rtl/SysUtils.h"

namespace qcrypto {
namespace {

void Bind(void* ALib, const char* AFileName, TApi& AApi) { QVT_LIBCRYPTO_FUNCTIONS(QVT_LATE_BIND) }

// Digests, signatures and seals all fail without it: the log says so once, where the first of
// them failed.
void SayMissing(const TApi&) { AddToLog(NotLoadedText(), ltError); }

// The library of OpenSSL 3.
rtl::TLateLibrary<TApi>& Library() {
  static auto* lib = new rtl::TLateLibrary<TApi>("libcrypto.so.3", Bind, SayMissing);
  return *lib;
}

}  // namespace

const TApi& Api() { return Library().Get(); }

String NotLoadedText() { return u"$QVT0479 " + UTF8ToString(Api().Error); }

void LoadForTest(const char* AFileName) { Library().LoadForTest(AFileName); }

}  // namespace qcrypto
