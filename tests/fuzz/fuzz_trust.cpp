// fuzz-libs: core OpenSSL::Crypto
// The trust check's readers of outside bytes: byte 0 even takes the rest as a security catalog
// (PKCS #7 signed data whose content is a certificate trust list: parsed, its member tags read,
// with and without its signature checked); odd as a file of PEM trust anchors (the setting's
// file), read into a store of its own.
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <set>

#include "FuzzSupport.h"
#include "core/zWinTrust.h"
#include "rtl/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) {
    std::set<String> unchecked, checked;
    const bool read = ReadCatalogTags(data + 1, size - 1, false, unchecked);
    // A catalog whose signature holds was read without the check as well.
    if (ReadCatalogTags(data + 1, size - 1, true, checked) && !read) abort();
    return 0;
  }
  fuzzsupport::WriteScratch("anchors.pem", data + 1, size - 1);
  X509_STORE* store = X509_STORE_new();
  if (!store) return 0;
  AddTrustAnchors(store, UTF8ToString(fuzzsupport::ScratchHostPath("anchors.pem")));
  X509_STORE_free(store);
  return 0;
}
