#include "rtl/LateLibrary.h"

#include <dlfcn.h>

namespace rtl {

void* OpenLateLibrary(const char* AFileName, std::string& AError) {
  void* lib = dlopen(AFileName, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // The loader's text begins with the file's name ("libfoo.so.1: cannot open shared object
    // file: No such file or directory").
    const char* e = dlerror();
    AError = e ? e : "cannot be loaded";
    const std::string prefix = std::string(AFileName) + ": ";
    if (AError.compare(0, prefix.size(), prefix) != 0) AError = prefix + AError;
  }
  return lib;
}

void* LateSymbol(void* ALib, const char* AName) { return dlsym(ALib, AName); }

}  // namespace rtl
