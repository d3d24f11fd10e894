/*
 * Loads libcurl at run time and forwards calls to it through a table of function pointers. The
 * first call that needs the library fills the table, and later calls reuse that result, so a
 * failed load is not retried while the process runs. The forwarders test Available() before using
 * a pointer and otherwise answer with null, CURLE_FAILED_INIT or the load error.
 */
#include "engine/zCurl.h"

#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace qcurl {
namespace {

// Loaded becomes true only after all nine functions were found and the global initialisation
// succeeded; until then the pointers must not be called through the wrappers.
struct Api {
  bool Loaded = false;
  std::string Error;
  CURLcode (*GlobalInit)(long) = nullptr;
  CURL* (*EasyInit)() = nullptr;
  void (*EasyCleanup)(CURL*) = nullptr;
  CURLcode (*EasySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*EasyPerform)(CURL*) = nullptr;
  CURLcode (*EasyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*EasyStrerror)(CURLcode) = nullptr;
  curl_slist* (*SlistAppend)(curl_slist*, const char*) = nullptr;
  void (*SlistFreeAll)(curl_slist*) = nullptr;
};

// Looks up one function and stores it with the pointer type of fn. Only the first missing name is
// kept in error.
template <typename F>
bool Bind(void* lib, const char* name, F& fn, std::string& error) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  if (!fn && error.empty()) error = std::string("libcurl has no ") + name;
  return fn != nullptr;
}

const Api& Lib() {
  // A local static is initialised once even when several threads arrive together; the others wait
  // for the lambda to finish.
  static const Api api = [] {
    Api a;
    // The library of the C ABI 4, the one every libcurl since 7.16 provides.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* e = dlerror();
      a.Error = std::string("libcurl could not be loaded: ") + (e ? e : "libcurl.so.4 not found");
      return a;
    }
    bool ok = Bind(lib, "curl_global_init", a.GlobalInit, a.Error);
    // Bind stands before "&& ok" so that it runs even after an earlier lookup failed.
    ok = Bind(lib, "curl_easy_init", a.EasyInit, a.Error) && ok;
    ok = Bind(lib, "curl_easy_cleanup", a.EasyCleanup, a.Error) && ok;
    ok = Bind(lib, "curl_easy_setopt", a.EasySetopt, a.Error) && ok;
    ok = Bind(lib, "curl_easy_perform", a.EasyPerform, a.Error) && ok;
    ok = Bind(lib, "curl_easy_getinfo", a.EasyGetinfo, a.Error) && ok;
    ok = Bind(lib, "curl_easy_strerror", a.EasyStrerror, a.Error) && ok;
    ok = Bind(lib, "curl_slist_append", a.SlistAppend, a.Error) && ok;
    ok = Bind(lib, "curl_slist_free_all", a.SlistFreeAll, a.Error) && ok;
    if (!ok) return a;  // the library stays mapped: nothing of it is called
    if (a.GlobalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      a.Error = "libcurl's initialisation failed";
      return a;
    }
    a.Loaded = true;
    return a;
  }();
  return api;
}

}  // namespace

bool Available() { return Lib().Loaded; }

// The pointer stays valid because the string belongs to the static table and is not changed after
// loading.
const char* LoadError() { return Lib().Error.c_str(); }

CURL* easy_init() { return Available() ? Lib().EasyInit() : nullptr; }

// A null handle is dropped before Available(), so cleaning up nothing does not load the library.
void easy_cleanup(CURL* h) {
  if (h && Available()) Lib().EasyCleanup(h);
}

// The argument's type follows from the option's number, as libcurl itself reads it: a long, an
// object pointer, a function pointer, a 64-bit offset or a blob pointer.
CURLcode easy_setopt(CURL* h, int option, ...) {
  if (!Available()) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  const int o = option;
  const CURLoption opt = CURLoption(option);
  // The type ranges start at multiples of 10000 and are tested in ascending order: CURLOPT_URL,
  // 10002, is fetched as an object pointer. Options below 10000 are fetched as long, so callers
  // must pass 1L and not 1.
  if (o < CURLOPTTYPE_OBJECTPOINT) {
    rc = Lib().EasySetopt(h, opt, va_arg(ap, long));
  } else if (o < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = Lib().EasySetopt(h, opt, va_arg(ap, void*));
  } else if (o < CURLOPTTYPE_OFF_T) {
    using AnyFn = void (*)();
    rc = Lib().EasySetopt(h, opt, va_arg(ap, AnyFn));
  } else if (o < CURLOPTTYPE_BLOB) {
    rc = Lib().EasySetopt(h, opt, va_arg(ap, curl_off_t));
  } else {
    rc = Lib().EasySetopt(h, opt, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

CURLcode easy_perform(CURL* h) { return Available() ? Lib().EasyPerform(h) : CURLE_FAILED_INIT; }

// Every kind of information is answered through a pointer.
CURLcode easy_getinfo(CURL* h, int info, ...) {
  if (!Available()) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return Lib().EasyGetinfo(h, CURLINFO(info), out);
}

// Without the library the code is ignored and the load error returned, which explains the
// CURLE_FAILED_INIT of the other wrappers.
const char* easy_strerror(CURLcode code) {
  return Available() ? Lib().EasyStrerror(code) : LoadError();
}

// Null means failure and, as in libcurl, leaves the old list as it was, so the caller must keep
// its old pointer to free it.
curl_slist* slist_append(curl_slist* list, const char* text) {
  return Available() ? Lib().SlistAppend(list, text) : nullptr;
}

void slist_free_all(curl_slist* list) {
  if (list && Available()) Lib().SlistFreeAll(list);
}

}  // namespace qcurl
