// fuzz-libs: platform
// Shortcut reader: any bytes are parsed or refused without reading outside the buffer; what a
// parsed shortcut gives as its target is a text of bounded length.
#include <cstdint>
#include <cstdlib>

#include "platform/WinShellLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::ShellLinkData link;
  if (!platform::ParseShellLink(data, size, link)) return 0;
  const String target =
      platform::ShellLinkTargetPath(link, win::SLGP_UNCPRIORITY | win::SLGP_RAWPATH);
  if (target.size() > size || link.arguments.size() > size) abort();
  return 0;
}
