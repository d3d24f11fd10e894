/*
 * Lays out a PE image from a PeWriter's fields and returns it as one byte vector. Build reserves
 * room for the headers, then places the caller's sections and after them the generated ones; the
 * export, import and resource builders are given the RVA their section is about to get, because
 * their tables hold absolute RVAs. The headers are written once every position is known, and
 * certificate data and overlay follow. The Put helpers write little-endian and grow the buffer on
 * demand, so a builder can reserve zeroed tables, append strings behind them and patch the tables
 * later. AddVersion and AddStrings only queue resources, so they must run before Build.
 */
#include "support/PeWriter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

using Bytes = std::vector<uint8_t>;

// Rounds up to a multiple of a, which need not be a power of two: 0x201 with 0x200 gives 0x400. An
// alignment of 0 leaves v as it is.
uint32_t AlignUp(uint32_t v, uint32_t a) { return a ? (v + a - 1) / a * a : v; }

// Overwrites in place, or grows the buffer with zeros when the write ends past its end. A write at
// b.size() therefore appends, which is what Add16 and Add32 rely on.
void Put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Put64(Bytes& b, size_t at, uint64_t v) {
  Put32(b, at, uint32_t(v));
  Put32(b, at + 4, uint32_t(v >> 32));
}
void Add16(Bytes& b, uint16_t v) { Put16(b, b.size(), v); }
void Add32(Bytes& b, uint32_t v) { Put32(b, b.size(), v); }
void AddZ(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
// Writes UTF-16 code units as they are. The terminator is optional because resource names and
// string table entries carry a length instead.
void AddW(Bytes& b, const std::u16string& s, bool zero) {
  for (char16_t c : s) Add16(b, uint16_t(c));
  if (zero) Add16(b, 0);
}
// Aligns relative to the start of the buffer, so the result is aligned in the image only if the
// buffer itself lands on such a boundary. The alignment must not be 0.
void Pad(Bytes& b, size_t a) {
  while (b.size() % a) b.push_back(0);
}

// ---- version resource ----

Bytes VersionBlock(const std::u16string& key, uint16_t type, const Bytes& value,
                   uint16_t valueLength, const std::vector<Bytes>& children) {
  // The six header bytes (length, value length, type) are reserved here and filled in last, when
  // the total size is known.
  Bytes out(6, 0);
  AddW(out, key, true);
  // The value must start on a 4-byte boundary. For the key "Translation", 6 + 24 bytes make 30,
  // padded to 32.
  Pad(out, 4);
  out.insert(out.end(), value.begin(), value.end());
  for (const Bytes& c : children) {
    // Padding goes before a child and not after the last one, so a block's length excludes
    // trailing padding. Since each child starts on a multiple of 4, the alignment made inside it
    // still holds in the parent.
    Pad(out, 4);
    out.insert(out.end(), c.begin(), c.end());
  }
  Put16(out, 0, uint16_t(out.size()));
  // The caller supplies this length because its unit depends on the type: characters for text (1),
  // bytes for binary (0).
  Put16(out, 2, valueLength);
  Put16(out, 4, type);
  return out;
}

// Eight lower-case digits with leading zeros kept: 0x040904B0 becomes "040904b0", the key form of
// a string table.
std::u16string Hex8(uint32_t v) {
  static const char* digits = "0123456789abcdef";
  std::u16string s;
  for (int i = 7; i >= 0; --i) s += char16_t(digits[(v >> (4 * i)) & 15]);
  return s;
}

// ---- resources ----

struct ResKeyLess {
  // Gives the order a resource directory requires: names before numbers, each group ascending.
  // When a name is set, the number is ignored.
  bool operator()(const PeResId& a, const PeResId& b) const {
    bool an = !a.name.empty(), bn = !b.name.empty();
    if (an != bn) return an;  // named entries first
    if (an) return a.name < b.name;
    return a.id < b.id;
  }
};

using LangMap = std::map<uint16_t, const PeResource*>;
using NameMap = std::map<PeResId, LangMap, ResKeyLess>;
using TypeMap = std::map<PeResId, NameMap, ResKeyLess>;

// Produces, in this order, the directories, the 16-byte data entries, the name strings and the raw
// data. A first pass measures everything, so the second can write final offsets straight away.
Bytes BuildResources(const std::vector<PeResource>& resources, uint32_t rva) {
  TypeMap tree;
  // A later resource with the same type, name and language replaces the earlier one. The tree
  // keeps pointers, so the list must not change while it is in use.
  for (const PeResource& r : resources) tree[r.type][r.name][r.language] = &r;

  // Sizes: root, then one directory per type, then one per (type, name).
  auto dirSize = [](size_t entries) { return uint32_t(16 + 8 * entries); };
  // One numbered resource needs three directories of 24 bytes, so its data entry is at 72, and the
  // strings (none here) and the data start at 88.
  uint32_t dirsSize = dirSize(tree.size());
  size_t leaves = 0;
  for (auto& [t, names] : tree) {
    dirsSize += dirSize(names.size());
    for (auto& [n, langs] : names) {
      dirsSize += dirSize(langs.size());
      leaves += langs.size();
    }
  }
  uint32_t dataEntriesAt = dirsSize;
  uint32_t stringsAt = dataEntriesAt + uint32_t(16 * leaves);

  Bytes strings;
  std::map<std::u16string, uint32_t> stringOffset;
  // Yields the first field of a directory entry: the plain number, or the string's offset with the
  // high bit set. A name used more than once is stored once.
  auto nameField = [&](const PeResId& id) -> uint32_t {
    if (id.name.empty()) return id.id;
    auto it = stringOffset.find(id.name);
    if (it == stringOffset.end()) {
      uint32_t off = stringsAt + uint32_t(strings.size());
      Add16(strings, uint16_t(id.name.size()));
      AddW(strings, id.name, false);
      it = stringOffset.emplace(id.name, off).first;
    }
    return 0x80000000u | it->second;
  };
  // Names first, so that the data can follow the strings.
  for (auto& [t, names] : tree) {
    // Every name has to be registered before dataAt is computed. In the writing pass nameField
    // then only looks offsets up; a string added there would run into the data.
    nameField(t);
    for (auto& [n, langs] : names) nameField(n);
  }
  Pad(strings, 8);
  uint32_t dataAt = stringsAt + uint32_t(strings.size());

  Bytes out(dataAt, 0);
  Bytes data;
  // Directories are handed out in the order they are visited: a type, then its names, then the
  // next type. The sizes add up to dirsSize, so the last one ends where the data entries begin.
  uint32_t nextDir = dirSize(tree.size());
  uint32_t nextLeaf = dataEntriesAt;
  auto writeDirHeader = [&](uint32_t at, const auto& entries) {
    uint16_t named = 0, ids = 0;
    for (auto& e : entries) (e.first.name.empty() ? ids : named)++;
    Put16(out, at + 12, named);
    Put16(out, at + 14, ids);
  };
  writeDirHeader(0, tree);
  uint32_t rootEntry = 16;
  for (auto& [t, names] : tree) {
    uint32_t typeDir = nextDir;
    nextDir += dirSize(names.size());
    Put32(out, rootEntry, nameField(t));
    // The high bit marks an offset to a further directory. The language entries below leave it
    // clear, as they lead to a data entry.
    Put32(out, rootEntry + 4, 0x80000000u | typeDir);
    rootEntry += 8;
    writeDirHeader(typeDir, names);
    uint32_t typeEntry = typeDir + 16;
    for (auto& [n, langs] : names) {
      uint32_t nameDir = nextDir;
      nextDir += dirSize(langs.size());
      Put32(out, typeEntry, nameField(n));
      Put32(out, typeEntry + 4, 0x80000000u | nameDir);
      typeEntry += 8;
      // Languages are always numbers, so only the count of numbered entries is set.
      Put16(out, nameDir + 14, uint16_t(langs.size()));
      uint32_t langEntry = nameDir + 16;
      for (auto& [lang, res] : langs) {
        Put32(out, langEntry, lang);
        Put32(out, langEntry + 4, nextLeaf);
        langEntry += 8;
        // Unlike the directory offsets, which count from the start of the section, this is an RVA.
        // The section must therefore be placed at exactly the rva passed in.
        Put32(out, nextLeaf, rva + dataAt + uint32_t(data.size()));
        Put32(out, nextLeaf + 4, uint32_t(res->data.size()));
        Put32(out, nextLeaf + 8, res->codePage);
        nextLeaf += 16;
        data.insert(data.end(), res->data.begin(), res->data.end());
        // Keeps the next resource on an 8-byte boundary; the size recorded above leaves the
        // padding out.
        Pad(data, 8);
      }
    }
  }
  std::copy(strings.begin(), strings.end(), out.begin() + stringsAt);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// ---- exports ----

Bytes BuildExports(const PeWriter& w, uint32_t rva) {
  const auto& ex = w.exports;
  std::vector<size_t> named;
  for (size_t i = 0; i < ex.size(); ++i)
    if (!ex[i].name.empty()) named.push_back(i);
  // Names are looked up by binary search, so their table must be sorted, while the function table
  // keeps the caller's order. Exports "b", "a" give the names a, b with the indexes 1, 0.
  std::sort(named.begin(), named.end(),
            [&](size_t a, size_t b) { return ex[a].name < ex[b].name; });

  uint32_t funcsAt = 40;
  uint32_t namesAt = funcsAt + 4 * uint32_t(ex.size());
  uint32_t ordsAt = namesAt + 4 * uint32_t(named.size());
  uint32_t stringsAt = AlignUp(ordsAt + 2 * uint32_t(named.size()), 4);
  Bytes out(stringsAt, 0);
  // The current end of the buffer is where the string appended next will start; the name table
  // below uses the same step.
  Put32(out, 12, rva + uint32_t(out.size()));  // DLL name
  AddZ(out, w.exportDllName);
  Put32(out, 16, w.exportOrdinalBase);
  Put32(out, 20, uint32_t(ex.size()));
  Put32(out, 24, uint32_t(named.size()));
  Put32(out, 28, rva + funcsAt);
  Put32(out, 32, rva + namesAt);
  Put32(out, 36, rva + ordsAt);
  for (size_t i = 0; i < ex.size(); ++i) Put32(out, funcsAt + 4 * i, ex[i].rva);
  for (size_t k = 0; k < named.size(); ++k) {
    Put32(out, namesAt + 4 * k, rva + uint32_t(out.size()));
    AddZ(out, ex[named[k]].name);
    // This is the index into the function table, without the ordinal base added.
    Put16(out, ordsAt + 2 * k, uint16_t(named[k]));
  }
  return out;
}

// ---- imports ----

Bytes BuildImports(const PeWriter& w, uint32_t rva, PeLayout& layout) {
  const auto& im = w.imports;
  const uint32_t thunk = w.pe64 ? 8 : 4;
  // The extra descriptor stays zero and ends the list.
  uint32_t at = 20 * uint32_t(im.size() + 1);
  std::vector<uint32_t> ilt(im.size()), iat(im.size());
  for (size_t i = 0; i < im.size(); ++i) {
    // The one added is the zero thunk that ends each table. For PE32 with one DLL and two
    // functions, the lookup table is at 40, the address table at 52 and the strings start at 64.
    uint32_t n = uint32_t(im[i].functions.size() + im[i].ordinals.size() + 1);
    ilt[i] = at;
    at += n * thunk;
    iat[i] = at;
    at += n * thunk;
  }
  Bytes out(at, 0);
  auto putThunk = [&](uint32_t where, uint64_t v) {
    if (w.pe64)
      Put64(out, where, v);
    else
      Put32(out, where, uint32_t(v));
  };
  for (size_t i = 0; i < im.size(); ++i) {
    const PeImport& d = im[i];
    uint32_t k = 0;
    for (const std::string& f : d.functions) {
      Pad(out, 2);
      uint32_t hintName = rva + uint32_t(out.size());
      Add16(out, 0);
      AddZ(out, f);
      putThunk(ilt[i] + k * thunk, hintName);
      // A bound import has made-up addresses here in place of name RVAs, so the function names can
      // be reached only through the lookup table.
      putThunk(iat[i] + k * thunk, d.bound ? 0x77000000u + 16 * k : hintName);
      ++k;
    }
    const uint64_t ordFlag = w.pe64 ? (uint64_t(1) << 63) : 0x80000000u;
    for (uint16_t o : d.ordinals) {
      // Ordinals follow the names in the same tables, with k running on. The top bit of the thunk,
      // 31 or 63, tells them apart.
      putThunk(ilt[i] + k * thunk, ordFlag | o);
      putThunk(iat[i] + k * thunk, d.bound ? 0x77000000u + 16 * k : (ordFlag | o));
      ++k;
    }
    uint32_t nameRva = rva + uint32_t(out.size());
    AddZ(out, d.dll);
    Put32(out, 20 * i + 0, rva + ilt[i]);
    Put32(out, 20 * i + 4, d.bound ? 0x5F000000u : 0);
    Put32(out, 20 * i + 8, d.bound ? 0xFFFFFFFFu : 0);
    Put32(out, 20 * i + 12, nameRva);
    Put32(out, 20 * i + 16, rva + iat[i]);
    // If a DLL is listed twice, the address table of the later entry is the one reported.
    layout.iatRva[d.dll] = rva + iat[i];
  }
  return out;
}

// ---- relocations ----

Bytes BuildRelocations(const PeWriter& w) {
  // Sorts a copy, so that all fix-ups of a page are adjacent and share one block, and the caller's
  // list keeps its order.
  std::vector<uint32_t> rvas = w.relocations;
  std::sort(rvas.begin(), rvas.end());
  uint16_t type = w.relocationType ? w.relocationType : (w.pe64 ? 10 : 3);
  Bytes out;
  size_t i = 0;
  while (i < rvas.size()) {
    uint32_t page = rvas[i] & ~0xFFFu;
    size_t blockAt = out.size();
    Add32(out, page);
    // Placeholder for the block size, which is set after the entries. For PE32, 0x1004 and 0x1010
    // give the page 0x1000, the entries 0x3004 and 0x3010 and a size of 12.
    Add32(out, 0);
    while (i < rvas.size() && (rvas[i] & ~0xFFFu) == page) {
      Add16(out, uint16_t((type << 12) | (rvas[i] & 0xFFF)));
      ++i;
    }
    if (out.size() % 4) Add16(out, 0);  // an absolute entry keeps the blocks aligned
    Put32(out, blockAt + 4, uint32_t(out.size() - blockAt));
  }
  return out;
}

}  // namespace

// Nests the blocks from the inside out, since a parent copies its finished children. Without
// fixedInfo the root block has an empty value of length 0.
std::vector<uint8_t> BuildVersionResource(const PeVersion& v) {
  Bytes fixed;
  if (v.fixedInfo) {
    Add32(fixed, 0xFEEF04BD);
    Add32(fixed, 0x00010000);
    Add32(fixed, v.fileVersionMS);
    Add32(fixed, v.fileVersionLS);
    Add32(fixed, v.productVersionMS);
    Add32(fixed, v.productVersionLS);
    Add32(fixed, 0x3F);     // flags mask
    Add32(fixed, 0);        // flags
    Add32(fixed, 0x40004);  // NT, Windows32
    Add32(fixed, 1);        // application
    Add32(fixed, 0);
    Add32(fixed, 0);
    Add32(fixed, 0);
  }
  std::vector<Bytes> children;
  if (!v.tables.empty()) {
    std::vector<Bytes> tables;
    for (const PeVersionTable& t : v.tables) {
      std::vector<Bytes> strings;
      for (const auto& [key, value] : t.values) {
        Bytes val;
        AddW(val, value, true);
        // The length counts characters including the terminator: "1.0" gives 4, though it takes 8
        // bytes.
        strings.push_back(VersionBlock(key, 1, val, uint16_t(value.size() + 1), {}));
      }
      tables.push_back(
          VersionBlock(Hex8((uint32_t(t.language) << 16) | t.codePage), 1, {}, 0, strings));
    }
    children.push_back(VersionBlock(u"StringFileInfo", 1, {}, 0, tables));
  }
  if (v.translationTable) {
    std::vector<std::pair<uint16_t, uint16_t>> tr = v.translations;
    if (tr.empty())
      for (const PeVersionTable& t : v.tables) tr.emplace_back(t.language, t.codePage);
    Bytes val;
    for (auto [lang, cp] : tr) {
      Add16(val, lang);
      Add16(val, cp);
    }
    // Binary value, so the length is in bytes: 4 for each language and code page pair. With
    // neither translations nor tables the block is still written, with an empty value.
    Bytes var = VersionBlock(u"Translation", 0, val, uint16_t(val.size()), {});
    children.push_back(VersionBlock(u"VarFileInfo", 1, {}, 0, {var}));
  }
  return VersionBlock(u"VS_VERSION_INFO", 0, fixed, uint16_t(fixed.size()), children);
}

// The bytes are built at once, so later changes to v have no effect. A second call with the same
// language replaces the first version when the file is built.
void PeWriter::AddVersion(const PeVersion& v) {
  PeResource r;
  r.type = PeResId(16);
  r.name = PeResId(1);
  r.language = v.resourceLanguage;
  r.data = BuildVersionResource(v);
  resources.push_back(std::move(r));
}

// Strings are stored in blocks of 16: id 100 goes to block 7, slot 4. Strings that share a block
// and a language must come in one call, because a second resource with the same key replaces the
// first rather than merging with it.
void PeWriter::AddStrings(const std::map<uint32_t, std::u16string>& strings, uint16_t language) {
  std::map<uint32_t, std::vector<const std::u16string*>> blocks;
  for (const auto& [id, text] : strings) {
    auto& b = blocks[id / 16 + 1];
    b.resize(16, nullptr);
    b[id % 16] = &text;
  }
  for (const auto& [block, entries] : blocks) {
    PeResource r;
    r.type = PeResId(6);
    r.name = PeResId(uint16_t(block));
    r.language = language;
    for (const std::u16string* s : entries) {
      // Every block has 16 entries, so an unused slot still needs its zero length; without it the
      // following strings would move to other ids.
      Add16(r.data, s ? uint16_t(s->size()) : 0);
      if (s) AddW(r.data, *s, false);
    }
    resources.push_back(std::move(r));
  }
}

std::vector<uint8_t> PeWriter::Build() {
  layout_ = PeLayout();
  struct Placed {
    std::string name;
    Bytes data;
    uint32_t characteristics, virtualSize, rva, rawSize, fileOffset;
  };
  const bool wantExports = !exports.empty();
  const bool wantImports = !imports.empty();
  const bool wantResources = !resources.empty();
  const bool wantRelocs = !relocations.empty();
  const uint32_t nsec =
      uint32_t(sections.size()) + wantExports + wantImports + wantResources + wantRelocs;
  const uint32_t optSize = pe64 ? 240 : 224;
  // The header would otherwise overwrite the DOS header, whose last field, at offset 60, holds
  // this very value.
  if (e_lfanew < 64) throw std::logic_error("e_lfanew below the DOS header");
  const uint32_t headersEnd = e_lfanew + 24 + optSize + 40 * nsec;
  const uint32_t sizeOfHeaders = AlignUp(headersEnd, fileAlignment);

  std::vector<Placed> placed;
  uint32_t rva = AlignUp(sizeOfHeaders, sectionAlignment);
  uint32_t fileAt = sizeOfHeaders;
  // Gives a section the next free RVA and file offset, then moves both on. Data of 0x250 bytes
  // takes 0x400 in the file and 0x1000 in memory with the default alignments.
  auto place = [&](std::string name, Bytes data, uint32_t ch, uint32_t vsize) {
    Placed p{std::move(name), std::move(data), ch, 0, rva, 0, 0};
    // An empty section counts as one byte, so that it still takes up address space and the next
    // section gets a different RVA.
    p.virtualSize = vsize ? vsize : std::max<uint32_t>(uint32_t(p.data.size()), 1);
    p.rawSize = AlignUp(uint32_t(p.data.size()), fileAlignment);
    // A section without raw data has offset 0 and uses no room in the file.
    p.fileOffset = p.rawSize ? fileAt : 0;
    fileAt += p.rawSize;
    rva += AlignUp(std::max(p.virtualSize, p.rawSize), sectionAlignment);
    placed.push_back(std::move(p));
    return placed.back().rva;
  };
  for (const PeSection& s : sections) place(s.name, s.data, s.characteristics, s.virtualSize);
  uint32_t exportRva = 0, exportSize = 0, importRva = 0, importSize = 0;
  uint32_t resRva = 0, resSize = 0, relocRva = 0, relocSize = 0;
  if (wantExports) {
    // The tables are built for the current rva, so place must come next, with no other section
    // placed in between. The imports and resources below depend on the same order.
    Bytes e = BuildExports(*this, rva);
    exportSize = uint32_t(e.size());
    exportRva = place(".edata", std::move(e), 0x40000040, 0);
  }
  if (wantImports) {
    Bytes i = BuildImports(*this, rva, layout_);
    // The directory size covers only the descriptors and their terminator, not the thunks and
    // strings that share the section.
    importSize = 20 * uint32_t(imports.size() + 1);
    importRva = place(".idata", std::move(i), 0xC0000040, 0);
  }
  if (wantResources) {
    Bytes r = BuildResources(resources, rva);
    resSize = uint32_t(r.size());
    resRva = place(".rsrc", std::move(r), 0x40000040, 0);
  }
  if (wantRelocs) {
    Bytes r = BuildRelocations(*this);
    relocSize = uint32_t(r.size());
    relocRva = place(".reloc", std::move(r), 0x42000040, 0);
  }
  const uint32_t sizeOfImage = rva;
  const uint32_t endOfSections = fileAt;

  Bytes out(fileAt, 0);
  // DOS header and a short stub.
  out[0] = 'M';
  out[1] = 'Z';
  Put16(out, 2, 0x90);
  Put16(out, 4, 3);
  Put16(out, 8, 4);
  Put16(out, 0x18, 0x40);
  Put32(out, 60, e_lfanew);
  const char stub[] = "This program cannot be run in DOS mode.";
  // The stub is left out when it would reach the PE header. It ends at 0x76, below the default
  // e_lfanew of 0x80; the zero after the text is already in the buffer.
  if (e_lfanew >= 0x4E + sizeof stub) std::memcpy(&out[0x4E], stub, sizeof stub - 1);

  const uint32_t pe = e_lfanew;
  Put32(out, pe, 0x00004550);
  Put16(out, pe + 4, machine ? machine : (pe64 ? 0x8664 : 0x14C));
  Put16(out, pe + 6, uint16_t(nsec));
  Put32(out, pe + 8, timeDateStamp);
  Put16(out, pe + 20, uint16_t(optSize));
  Put16(out, pe + 22, characteristics ? characteristics : uint16_t(pe64 ? 0x0022 : 0x0102));

  const uint32_t oh = pe + 24;
  Put16(out, oh, pe64 ? 0x20B : 0x10B);
  out[oh + 2] = 14;  // linker version
  uint32_t codeSize = 0, dataSize = 0;
  // The code flag 0x20 decides which total a section's raw size is added to.
  for (const Placed& p : placed) (p.characteristics & 0x20 ? codeSize : dataSize) += p.rawSize;
  Put32(out, oh + 4, codeSize);
  Put32(out, oh + 8, dataSize);
  Put32(out, oh + 16, entryPoint ? entryPoint : (placed.empty() ? 0 : placed[0].rva));
  Put32(out, oh + 20, placed.empty() ? 0 : placed[0].rva);  // BaseOfCode
  uint32_t after;  // offset of the fields from SectionAlignment on
  if (pe64) {
    // The 8-byte image base takes the place of BaseOfData and the 4-byte base of PE32, so in both
    // formats the next fields start at oh + 32.
    Put64(out, oh + 24, imageBase ? imageBase : 0x140000000ull);
    after = oh + 32;
  } else {
    Put32(out, oh + 24, placed.size() > 1 ? placed[1].rva : 0);  // BaseOfData
    Put32(out, oh + 28, uint32_t(imageBase ? imageBase : 0x400000));
    after = oh + 32;
  }
  Put32(out, after, sectionAlignment);
  Put32(out, after + 4, fileAlignment);
  Put16(out, after + 8, 6);   // OS version
  Put16(out, after + 16, 6);  // subsystem version
  Put32(out, after + 24, sizeOfImage);
  Put32(out, after + 28, sizeOfHeaders);
  Put32(out, after + 32, checkSum);
  Put16(out, after + 36, subsystem);
  Put16(out, after + 38, 0x8140);  // DllCharacteristics
  uint32_t dirs;
  // The stack and heap sizes are 8 bytes wide in PE32+ and 4 in PE32, which moves the data
  // directories 16 bytes further on.
  if (pe64) {
    Put64(out, after + 40, 0x100000);
    Put64(out, after + 48, 0x1000);
    Put64(out, after + 56, 0x100000);
    Put64(out, after + 64, 0x1000);
    Put32(out, after + 76, 16);
    dirs = after + 80;
  } else {
    Put32(out, after + 40, 0x100000);
    Put32(out, after + 44, 0x1000);
    Put32(out, after + 48, 0x100000);
    Put32(out, after + 52, 0x1000);
    Put32(out, after + 60, 16);
    dirs = after + 64;
  }
  // Absent parts pass 0 for both values, and directories not set here stay zero from the buffer's
  // creation.
  auto dir = [&](int i, uint32_t a, uint32_t s) {
    Put32(out, dirs + 8 * i, a);
    Put32(out, dirs + 8 * i + 4, s);
  };
  dir(0, exportRva, exportSize);
  dir(1, importRva, importSize);
  dir(2, resRva, resSize);
  dir(5, relocRva, relocSize);

  uint32_t st = oh + optSize;
  for (const Placed& p : placed) {
    // The header keeps at most 8 characters, while the layout map uses the full name. Of two
    // sections with one name, the map keeps the later.
    std::memcpy(&out[st], p.name.data(), std::min<size_t>(p.name.size(), 8));
    Put32(out, st + 8, p.virtualSize);
    Put32(out, st + 12, p.rva);
    Put32(out, st + 16, p.rawSize);
    Put32(out, st + 20, p.fileOffset);
    Put32(out, st + 36, p.characteristics);
    st += 40;
    if (p.rawSize) std::copy(p.data.begin(), p.data.end(), out.begin() + p.fileOffset);
    layout_.sections[p.name] = {p.rva, p.fileOffset, p.rawSize, p.virtualSize};
  }

  if (!securityData.empty()) {
    Pad(out, 8);
    layout_.securityOffset = uint32_t(out.size());
    // This directory holds a file offset, not an RVA, because the certificate data lies outside
    // the sections and is not mapped.
    dir(4, uint32_t(out.size()), uint32_t(securityData.size()));
    out.insert(out.end(), securityData.begin(), securityData.end());
  }
  out.insert(out.end(), overlay.begin(), overlay.end());

  layout_.peOffset = pe;
  layout_.optionalHeaderOffset = oh;
  layout_.sectionTableOffset = oh + optSize;
  layout_.sizeOfHeaders = sizeOfHeaders;
  layout_.endOfSections = endOfSections;
  layout_.exportDirRva = exportRva;
  layout_.importDirRva = importRva;
  layout_.resourceDirRva = resRva;
  layout_.relocDirRva = relocRva;
  return out;
}

}  // namespace testsupport
