// fuzz-libs: engine qvt_testsupport
// The PE reader (headers, resources, version resource, string tables), the version reader and the
// engine's PE loader (imports, exports, relocations) on damaged files. Byte 0 picks the input:
// 0 takes the rest as the file; 1 and 2 patch a well-formed PE32 or PE32+ file built here with the
// rest (pairs of a 16-bit offset and a byte; a first pair with offset 0xFFFF cuts the file to
// the length its byte gives in 1/256ths), so that the fuzzer reaches deep into valid structures.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/zPEFile.h"
#include "core/zVersionInfo.h"
#include "engine/zPELoader.h"
#include "rtl/Classes.h"
#include "support/PeWriter.h"

namespace {

std::vector<uint8_t> Template(bool pe64) {
  testsupport::PeWriter w;
  w.pe64 = pe64;
  std::vector<uint8_t> text(0x200, 0x90);
  w.sections.push_back({".text", text, 0x60000020, 0});
  w.relocations = {0x1010, 0x1020, 0x1100};
  w.imports.push_back({"kernel32.dll", {"CreateFileW", "ReadFile"}, {7}, false});
  w.imports.push_back({"user32.dll", {"MessageBoxW"}, {}, true});
  w.exports.push_back({"Alpha", 0x1000});
  w.exports.push_back({"", 0x1004});
  testsupport::PeVersion v;
  v.tables.push_back({0x409, 1200, {{u"CompanyName", u"Acme"}, {u"FileVersion", u"1.0"}}});
  w.AddVersion(v);
  w.AddStrings({{1, u"one"}, {17, u"seventeen"}});
  w.securityData = {8, 0, 0, 0, 0, 2, 2, 0};
  w.overlay = {1, 2, 3};
  return w.Build();
}

void Exercise(const std::vector<uint8_t>& file) {
  TPEFile pe;
  if (pe.LoadFromBuffer(file.data(), file.size())) {
    uint64_t off = 0;
    for (const TPESectionInfo& s : pe.Sections()) {
      pe.RVAToOffset(s.VirtualAddress, off);
      pe.RVAToOffset(s.VirtualAddress + s.VirtualSize - 1, off);
    }
    pe.EndOfSectionData();
    TBytes bytes;
    for (const TPEResource& r : pe.Resources(256)) pe.ResourceBytes(r, bytes);
    String s;
    for (uint32_t id : {0u, 1u, 15u, 16u, 17u, 100u}) pe.LoadStringResource(id, -1, s);
    TPEResource v;
    if (pe.FindVersionResource(v) && pe.ResourceBytes(v, bytes)) {
      VersionQueryString(bytes, u"\\StringFileInfo\\040904B0\\CompanyName", s);
      VersionQueryValue(bytes, u"\\VarFileInfo\\Translation", bytes);
    }
    const TPEDataDirectory sec = pe.DataDirectory(IMAGE_DIRECTORY_ENTRY_SECURITY);
    pe.Bytes(sec.VirtualAddress, sec.Size);
  }
  {  // the same file read on demand through a stream
    TViewStream stream(file);
    TPEFile ps;
    if (ps.LoadFromStream(stream)) {
      String s;
      ps.LoadStringResource(17, 0x409, s);
      TPEResource v;
      TBytes bytes;
      if (ps.FindVersionResource(v)) ps.ResourceBytes(v, bytes);
      std::vector<TPEFileRange> ranges;
      ps.AuthenticodeRanges(ranges);
    }
  }
  try {
    TVersionInfo vi(file.data(), file.size());
    vi.CompanyName();
    vi.FileVersion();
  } catch (const EVersionInfoInvalid&) {
  }
  TPEImageLoader l;
  if (l.LoadMemImage(file.data(), Cardinal(file.size()))) {
    TPEImportList imports;
    l.GetImportTable(imports);
    TPEImageLoader::ImportFunctionExists(imports, u"KERNEL32.DLL", u"readfile");
    TPEExportList exports;
    l.GetExportTable(exports);
    l.GetSectionByName(u".text");
    l.ExecuteReallocation(0x10000000);
    if (l.FS.Size() != Int64(file.size())) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  if (mode == 0) {
    Exercise(std::vector<uint8_t>(data + 1, data + size));
    return 0;
  }
  static const std::vector<uint8_t> t32 = Template(false), t64 = Template(true);
  std::vector<uint8_t> file = mode == 1 ? t32 : t64;
  for (size_t i = 1; i + 3 <= size; i += 3) {
    const size_t at = size_t(data[i]) | size_t(data[i + 1]) << 8;
    if (at == 0xFFFF && i == 1) {
      file.resize(file.size() * data[i + 2] / 256);
      continue;
    }
    if (!file.empty()) file[at % file.size()] = data[i + 2];
  }
  Exercise(file);
  return 0;
}
