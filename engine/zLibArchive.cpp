#include "engine/zLibArchive.h"

#include "rtl/SysUtils.h"

namespace qarchive {
namespace {

void Bind(void* ALib, const char* AFileName, TApi& AApi){QVT_LIBARCHIVE_FUNCTIONS(QVT_LATE_BIND)}

// The library of ABI 13, the one every libarchive since 3.0 provides.
rtl::TLateLibrary<TApi>& Library() {
  static auto* lib = new rtl::TLateLibrary<TApi>("libarchive.so.13", Bind);
  return *lib;
}

}  // namespace

const TApi& Api() { return Library().Get(); }

String NotLoadedText() { return u"$QVT0479 " + UTF8ToString(Api().Error); }

void LoadForTest(const char* AFileName) { Library().LoadForTest(AFileName); }

}  // namespace qarchive
