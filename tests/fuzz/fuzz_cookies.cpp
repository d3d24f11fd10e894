// fuzz-libs: shell
// A cookie file from any bytes, as the cookie search reads it: byte 0 even takes the rest as an
// Internet Explorer cookie file (a text file of the cookie folder, its whole text checked), odd as
// a Firefox profile's cookies.txt (each line cut after its fifth tab and checked); byte 1 is the
// length of the search text the following bytes give (fragments split at blanks, commas and
// semicolons). Every check looks at the text and its Base64, UUE, quoted-printable and URL
// decodings.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "platform/PathMap.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "shell/uCookiesSearch.h"

namespace {

void Put(const std::string& path, const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string root = [] {
    const std::string r = fuzzsupport::ScratchHostPath("cookies");
    for (const char* d : {"", "/ie", "/app", "/app/Mozilla", "/app/Mozilla/Firefox",
                          "/app/Mozilla/Firefox/Profiles", "/app/Mozilla/Firefox/Profiles/p"})
      mkdir((r + d).c_str(), 0700);
    return r;
  }();
  const size_t textLen = std::min<size_t>(data[1], size - 2);
  TCookiesSearch search;
  search.edSearchTest.Text =
      AnsiToString(std::string(reinterpret_cast<const char*>(data + 2), textLen));
  search.CreateMaskList();
  const uint8_t* file = data + 2 + textLen;
  const size_t fileSize = size - 2 - textLen;
  if ((data[0] & 1) == 0) {
    Put(root + "/ie/c.txt", file, fileSize);
    search.SearchIECookies(platform::HostPathToDrivePath(root + "/ie"));
  } else {
    Put(root + "/app/Mozilla/Firefox/Profiles/p/cookies.txt", file, fileSize);
    search.SearchFirefoxCookies(platform::HostPathToDrivePath(root + "/app"));
  }
  return 0;
}
