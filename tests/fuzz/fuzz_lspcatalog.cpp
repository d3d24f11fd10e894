// fuzz-libs: investigation
// Winsock catalog entries from any bytes: the input is split in two at its first byte; the first
// part becomes the packed catalog item of a protocol entry, the second the ProviderId of a
// name-space entry (and, as text, its LibraryPath and DisplayString). Refresh, the catalog check
// and both reports must neither fail nor read outside the values.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/zRegistry.h"
#include "investigation/zInvLSPNameSpace.h"
#include "investigation/zInvLSPProtocol.h"
#include "platform/Machine.h"
#include "platform/RegistryStore.h"

namespace {

void Write(const String& key, const String& name, const uint8_t* data, size_t size) {
  TRegistry r;
  r.SetRootKey(win::HKEY_LOCAL_MACHINE);
  if (!r.OpenKey(key, true)) abort();
  r.WriteBinaryData(name, data, Integer(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = std::make_unique<platform::Machine>();
  m->kind = platform::MachineKind::Simulated;
  m->os.computerName = u"FUZZ";
  platform::AttachRegistry(*m);
  auto previous = platform::ExchangeCurrent(std::move(m));

  const String params = WinSockParametersKey;
  const size_t cut = size ? std::min<size_t>(data[0], size - 1) + 1 : 0;
  {
    TRegistry r;
    r.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!r.OpenKey(params, true)) abort();
    r.WriteString(u"Current_Protocol_Catalog", u"P");
    r.WriteString(u"Current_NameSpace_Catalog", u"N");
  }
  Write(params + u"\\P\\Catalog_Entries\\000000000001", u"PackedCatalogItem", data + (size ? 1 : 0),
        cut ? cut - 1 : 0);
  const String nsKey = params + u"\\N\\Catalog_Entries\\000000000001";
  Write(nsKey, u"ProviderId", data + cut, size - cut);
  {
    TRegistry r;
    r.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!r.OpenKey(nsKey, false)) abort();
    String text;
    for (size_t i = cut; i + 1 < size; i += 2) text += char16_t(data[i] | (data[i + 1] << 8));
    r.WriteString(u"LibraryPath", text);
    r.WriteString(u"DisplayString", text);
  }

  TLSPProtocolInvestigate protocol;
  TLSPNameSpaceInvestigate nameSpace;
  TStringList lines;
  protocol.SearchErrors(lines);
  nameSpace.SearchErrors(lines);
  protocol.CreateXMLReport(lines, false);
  nameSpace.CreateXMLReport(lines, false);
  protocol.CreateHTMLReport(lines, false);
  nameSpace.CreateHTMLReport(lines, false);

  platform::ExchangeCurrent(std::move(previous));
  return 0;
}
