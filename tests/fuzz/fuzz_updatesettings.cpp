// fuzz-libs: engine
// The updater's settings (section "Update" of the program's INI file) from any bytes: the
// connection mode (0 to 4 whatever is stored), the proxy and its login, the stored proxy password
// decoded and encoded again (always 128 hexadecimal characters), the server, the public key and
// the certificates the settings name, and the connection's one-line text.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "engine/zAutoUpdate.h"
#include "rtl/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String ini = fuzzsupport::WriteScratch("qvt.ini", data, size);
  const TUpdateSettings s = LoadUpdateSettings(ini);
  if (s.Mode > 4) abort();
  (void)UpdatePublicKeyFile(ini);
  (void)UpdateCAFile(ini);
  (void)DefaultUpdateURL(true, s.Server);
  (void)DefaultUpdateURL(false, s.Server);
  const String stored = EncodeProxyPassword(s.ProxyPass);
  if (stored.size() != 128) abort();
  (void)DecodeProxyPassword(stored);
  (void)FormatConnectionModeText(s.Mode, s.Proxy, s.ProxyUser);
  return 0;
}
