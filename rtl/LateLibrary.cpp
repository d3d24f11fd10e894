#include "rtl/LateLibrary.h"

#include <dlfcn.h>

namespace rtl {

void* OpenLateLibrary(const char* AFileName, std::string& AError) {
  void* lib = dlopen(AFileName, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = dlerror();
    std::string why = e ? e : "not found";
    // The loader's text begins with the file's name, said once here.
    const std::string prefix = std::string(AFileName) + ": ";
    if (why.compare(0, prefix.size(), prefix) == 0) why.erase(0, prefix.size());
    AError = std::string(AFileName) + " cannot be loaded: " + why;
  }
  return lib;
}

void* LateSymbol(void* ALib, const char* AName) { return dlsym(ALib, AName); }

}  // namespace rtl
