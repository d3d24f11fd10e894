// fuzz-libs: scripting
// The extraction loop of ZIP_ExtractArchive over any bytes as the archive (byte 0 even: no
// password, odd: the password "pw"), into a fresh folder of this computer where a folder link and a
// link at a member's name already stand. Nothing may be written through either link: the folder
// they lead to stays empty and the file it holds keeps its bytes. Each input is stopped after 256
// blocks, so that a member that inflates without end is cut short (its part removed).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "platform/PathMap.h"
#include "scripting/zScriptFuncsNetwork.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  namespace fs = std::filesystem;
  const fs::path root = fuzzsupport::ScratchHostPath("zipextract");
  std::error_code ec;
  fs::remove_all(root, ec);
  const fs::path dest = root / "dest", elsewhere = root / "elsewhere";
  fs::create_directories(dest, ec);
  fs::create_directories(elsewhere / "kept", ec);
  std::ofstream(elsewhere / "kept" / "file.txt") << "kept";
  fs::create_directory_symlink(elsewhere, dest / "sub", ec);
  fs::create_symlink(elsewhere / "kept" / "file.txt", dest / "a.txt", ec);
  const String archive = fuzzsupport::WriteScratch("zipextract.zip", data + 1, size - 1);
  int blocks = 0;
  TZipExtractHooks hooks;
  hooks.Log = [](const String&) {};
  hooks.Stop = [&blocks] { return ++blocks > 256; };
  const Integer r = ZipExtractArchive(archive, platform::HostPathToDrivePath(dest.string()), u"*",
                                      (data[0] & 1) ? AnsiString("pw") : AnsiString(), hooks);
  if (r != 0 && r != 4 && r != 5) abort();
  // Nothing reached the folder the links lead to.
  size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(elsewhere, ec); !ec && it != fs::end(it);
       it.increment(ec))
    ++entries;
  if (entries != 2) abort();
  std::ifstream kept(elsewhere / "kept" / "file.txt");
  std::string text;
  std::getline(kept, text);
  if (text != "kept" || !fs::is_symlink(fs::symlink_status(dest / "a.txt"))) abort();
  fs::remove_all(root, ec);
  return 0;
}
