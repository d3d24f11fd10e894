// fuzz-libs: platform
// .reg text parser: any bytes either load or are refused; a refused text changes nothing.
#include <cstdint>
#include <cstdlib>

#include "platform/RegText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::RegistryStore store;
  String error;
  if (!platform::LoadRegText(store, data, size, error)) {
    TBytes empty = platform::SaveRegText(store, platform::RegTextFormat::Regedit5);
    platform::RegistryStore fresh;
    if (empty != platform::SaveRegText(fresh, platform::RegTextFormat::Regedit5)) abort();
    return 0;
  }
  for (auto format : {platform::RegTextFormat::Regedit4, platform::RegTextFormat::Regedit5}) {
    TBytes text = platform::SaveRegText(store, format);
    platform::RegistryStore again;
    if (!platform::LoadRegText(again, text.data(), text.size(), error)) abort();
  }
  return 0;
}
