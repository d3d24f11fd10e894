#pragma once
// The independent CHM reader the tests compare with: chmlib (Debian's libchm1), loaded at run time
// so that nothing of it is linked into the system. Tests skip when it is not installed.

#include <chm_lib.h>
#include <dlfcn.h>

#include <map>
#include <string>
#include <vector>

namespace independent {

struct ChmLib {
  void* handle = nullptr;
  chmFile* (*open)(const char*) = nullptr;
  void (*close)(chmFile*) = nullptr;
  int (*resolve)(chmFile*, const char*, chmUnitInfo*) = nullptr;
  LONGINT64 (*retrieve)(chmFile*, chmUnitInfo*, unsigned char*, LONGUINT64, LONGINT64) = nullptr;
  int (*enumerate)(chmFile*, int, CHM_ENUMERATOR, void*) = nullptr;
  // The raw LZX decoder of chmlib (one call per 32768-byte frame).
  void* (*lzxInit)(int) = nullptr;
  void (*lzxTeardown)(void*) = nullptr;
  int (*lzxReset)(void*) = nullptr;
  int (*lzxDecompress)(void*, unsigned char*, unsigned char*, int, int) = nullptr;

  static ChmLib& Get() {
    static ChmLib lib;
    return lib;
  }
  bool Ok() const { return handle && open && close && resolve && retrieve && enumerate; }
  bool LzxOk() const { return handle && lzxInit && lzxTeardown && lzxReset && lzxDecompress; }

  // The named objects that the reader resolves (through the directory index), with their bytes.
  std::map<std::string, std::string> ReadNamed(const std::string& path,
                                               const std::vector<std::string>& names) const {
    std::map<std::string, std::string> out;
    chmFile* f = open(path.c_str());
    if (!f) return out;
    for (const auto& name : names) {
      chmUnitInfo ui;
      if (resolve(f, name.c_str(), &ui) != CHM_RESOLVE_SUCCESS) continue;
      std::string bytes(size_t(ui.length), '\0');
      if (ui.length) {
        LONGINT64 got = retrieve(f, &ui, reinterpret_cast<unsigned char*>(bytes.data()), 0,
                                 LONGINT64(ui.length));
        bytes.resize(got > 0 ? size_t(got) : 0);
      }
      out[name] = bytes;
    }
    close(f);
    return out;
  }

  // The objects that the reader's enumeration lists (it walks the listing chunks from the first
  // one that the directory header names), with their bytes.
  std::map<std::string, std::string> ReadAll(const std::string& path) const {
    std::map<std::string, std::string> out;
    chmFile* f = open(path.c_str());
    if (!f) return out;
    struct Ctx {
      const ChmLib* lib;
      std::map<std::string, std::string>* out;
    } ctx{this, &out};
    enumerate(
        f, CHM_ENUMERATE_ALL,
        [](chmFile* h, chmUnitInfo* ui, void* c) -> int {
          auto* x = static_cast<Ctx*>(c);
          std::string bytes(size_t(ui->length), '\0');
          if (ui->length) {
            LONGINT64 got = x->lib->retrieve(h, ui, reinterpret_cast<unsigned char*>(bytes.data()),
                                             0, LONGINT64(ui->length));
            bytes.resize(got > 0 ? size_t(got) : 0);
          }
          (*x->out)[ui->path] = bytes;
          return CHM_ENUMERATOR_CONTINUE;
        },
        &ctx);
    close(f);
    return out;
  }

 private:
  ChmLib() {
    handle = dlopen("libchm.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) handle = dlopen("libchm.so", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    open = reinterpret_cast<decltype(open)>(dlsym(handle, "chm_open"));
    close = reinterpret_cast<decltype(close)>(dlsym(handle, "chm_close"));
    resolve = reinterpret_cast<decltype(resolve)>(dlsym(handle, "chm_resolve_object"));
    retrieve = reinterpret_cast<decltype(retrieve)>(dlsym(handle, "chm_retrieve_object"));
    enumerate = reinterpret_cast<decltype(enumerate)>(dlsym(handle, "chm_enumerate"));
    lzxInit = reinterpret_cast<decltype(lzxInit)>(dlsym(handle, "LZXinit"));
    lzxTeardown = reinterpret_cast<decltype(lzxTeardown)>(dlsym(handle, "LZXteardown"));
    lzxReset = reinterpret_cast<decltype(lzxReset)>(dlsym(handle, "LZXreset"));
    lzxDecompress = reinterpret_cast<decltype(lzxDecompress)>(dlsym(handle, "LZXdecompress"));
  }
};

}  // namespace independent
