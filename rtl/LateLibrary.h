#pragma once
// A shared library loaded at its first use instead of linked to the program. A linked library is
// mapped, and every symbol it needs bound, at each start of the program, whatever the run does
// (Debian builds most libraries to bind all their symbols at load); loaded at its first use it
// costs only the runs that call it.
//
// The layer that owns a library's calls declares them once, in a list of the C functions used:
//
//   #define QVT_LIBFOO_FUNCTIONS(X) X(foo_open) X(foo_read) X(foo_close)
//   namespace qfoo {
//   struct TApi : rtl::TLateApi { QVT_LIBFOO_FUNCTIONS(QVT_LATE_SLOT) };
//   const TApi& Api();                      // loads the library at its first call
//   using rtl::NotLoaded;                   // or an answer of the library's own (see below)
//   QVT_LIBFOO_FUNCTIONS(QVT_LATE_FORWARD)  // qfoo::foo_open(...) and the others
//   }
//
// and defines Api() over a TLateLibrary<TApi> whose binder fills the slots (QVT_LATE_BIND). Each
// qfoo::foo_xxx calls the library's function of that name; while the library is not loaded it
// calls nothing and answers NotLoaded<R>(): by default nothing, 0, false or nullptr, so that the
// first call of a run (an object made, a file opened) fails as it fails for want of memory; a
// library whose success is 0 answers its own failure there. Where the calls begin, the caller
// asks Api().Loaded and says Api().Error (the library's file name and why it is missing).
// The functions are always called by their qualified names: unqualified, the argument types
// would find the library's own declarations.
//
// Calls on the C library's dynamic loader only.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace rtl {

// What every library's table holds beside its functions.
struct TLateApi {
  bool Loaded = false;  // the library is loaded and every function of the list was found
  std::string Error;    // why not: "<file name>: <reason>" ("" when loaded)
};

// Opens the library by its file name, searched as the dynamic loader searches a program's
// libraries, its symbols kept to itself; nullptr, and the reason in AError, when it cannot be.
void* OpenLateLibrary(const char* AFileName, std::string& AError);
// The address of a function of an opened library (nullptr when it has none).
void* LateSymbol(void* ALib, const char* AName);

template <typename F>
void BindLate(void* ALib, const char* AFileName, const char* AName, F& ASlot, std::string& AError) {
  ASlot = reinterpret_cast<F>(LateSymbol(ALib, AName));
  if (!ASlot && AError.empty()) AError = std::string(AFileName) + ": no function " + AName;
}

// The answer of a call whose library is not loaded.
template <typename R>
R NotLoaded() {
  if constexpr (!std::is_void_v<R>) return R{};
}

// One library, loaded (or found missing) at the first Get(), from any thread; the table then
// stays for the life of the process.
template <typename TApi>
class TLateLibrary {
 public:
  // ABind(lib, file name, table) fills the table's slots (QVT_LATE_BIND for each function);
  // AOnMissing(table), when given, is called once after each load that failed (not under the
  // library's lock: it may log).
  using TBind = void (*)(void*, const char*, TApi&);
  using TOnMissing = void (*)(const TApi&);
  TLateLibrary(const char* AFileName, TBind ABind, TOnMissing AOnMissing = nullptr)
      : FFileName(AFileName), FBind(ABind), FOnMissing(AOnMissing) {}
  TLateLibrary(const TLateLibrary&) = delete;
  TLateLibrary& operator=(const TLateLibrary&) = delete;

  const TApi& Get() {
    if (const TApi* api = FApi.load(std::memory_order_acquire)) return *api;
    return Load(FFileName, false);
  }
  // Tests: the library of that file name in place of the usual one, from now on ("" for the
  // usual one again). The tables of earlier loads stay valid.
  const TApi& LoadForTest(const char* AFileName) {
    return Load(AFileName && *AFileName ? AFileName : FFileName, true);
  }

 private:
  const TApi& Load(const char* AFileName, bool AAgain) {
    const TApi* made = nullptr;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (const TApi* api = FApi.load(std::memory_order_acquire); api && !AAgain) return *api;
      auto api = std::make_unique<TApi>();
      if (void* lib = OpenLateLibrary(AFileName, api->Error)) {
        FBind(lib, AFileName, *api);
        api->Loaded = api->Error.empty();  // a library without one of the functions is not used
      }
      FKept.push_back(std::move(api));
      made = FKept.back().get();
      FApi.store(made, std::memory_order_release);
    }
    if (!made->Loaded && FOnMissing) FOnMissing(*made);
    return *made;
  }

  const char* FFileName;
  TBind FBind;
  TOnMissing FOnMissing;
  std::mutex FMutex;
  std::atomic<const TApi*> FApi{nullptr};
  std::vector<std::unique_ptr<TApi>> FKept;
};

}  // namespace rtl

// The table's slot of a function: a pointer of the type the library's header declares.
#define QVT_LATE_SLOT(f) decltype(&::f) f = nullptr;
// In the binder (parameters ALib, AFileName, AApi): the slot filled from the library.
#define QVT_LATE_BIND(f) ::rtl::BindLate(ALib, AFileName, #f, AApi.f, AApi.Error);
// The function of the same name in the namespace of Api(): the library's own when it is loaded.
#define QVT_LATE_FORWARD(f)                                     \
  template <typename... A>                                      \
  inline auto f(A... a)->decltype(Api().f(a...)) {              \
    const auto& api = Api();                                    \
    if (!api.Loaded) return NotLoaded<decltype(api.f(a...))>(); \
    return api.f(a...);                                         \
  }
