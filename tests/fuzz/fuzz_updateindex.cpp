// fuzz-libs: engine
// The updater's index archive ("qvtupd.zip": "file.dta" and its signature "file.sig") and the
// index itself, on any bytes: byte 0 says whether the rest is the archive or the index text. An
// archive's index is checked against a fixed public key (a forged signature must never pass) and
// read; an index text is read whole. No entry read may name a file outside its folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/zAutoUpdate.h"

namespace {

// A public key whose private half nobody has (the fuzzer cannot make a signature that holds).
const char kKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAZjo8lQOxwKLkP3oeBIq7cMyVTVPw9wEBlesshZF9UQA=\n"
    "-----END PUBLIC KEY-----\n";

void ReadIndex(const std::string& text) {
  TUpdateIndex index;
  String error;
  ParseUpdateIndex(text, index, error);
  for (const auto& e : index.Files)
    if (!IsSafeUpdateFileName(e.Name)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    ReadIndex(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
  }
  TUpdateArchive a;
  if (!ReadUpdateArchive(data + 1, size - 1, a)) return 0;
  if (a.Signed && VerifyUpdateSignature(a.Index, a.Signature, kKey) == TIndexSignature::Valid)
    abort();
  // The key as the settings might name a damaged one.
  VerifyUpdateSignature(a.Index, a.Signature, a.Signature);
  ReadIndex(a.Index);
  return 0;
}
