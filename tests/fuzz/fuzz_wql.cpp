// fuzz-libs: platform
// WQL of the WMI stand-in: any query text (UTF-8 bytes) is run or refused with a WBEM error, on the
// host machine; each row answers its properties (or says that this computer has no such fact).
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/WinWmi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<win::ISWbemServices> services = [] {
    std::unique_ptr<win::ISWbemLocator> loc;
    std::unique_ptr<win::ISWbemServices> s;
    if (win::FAILED(win::CreateWbemLocator(u"WbemScripting.SWbemLocator", loc)) ||
        win::FAILED(loc->ConnectServer(u"", u"", u"", u"", s)))
      abort();
    return s;
  }();
  const String query = UTF8ToString(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<win::ISWbemObjectSet> set;
  if (win::FAILED(services->ExecQuery(query, u"WQL", 48, set))) return 0;
  std::unique_ptr<win::ISWbemObjectEnum> e;
  if (win::FAILED(set->NewEnum(e))) abort();
  std::unique_ptr<win::ISWbemObject> o;
  for (int i = 0; i < 8 && e->Next(o) == win::S_OK; ++i)
    for (const String& p : o->PropertyNames()) {
      Variant v;
      const win::HRESULT hr = o->GetProperty(p, v);
      if (hr != win::S_OK && hr != win::WBEM_E_NOT_AVAILABLE_HERE) abort();
    }
  return 0;
}
