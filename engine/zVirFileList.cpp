#include "engine/zVirFileList.h"

#include <algorithm>
#include <vector>

#include "core/zLogSystem.h"
#include "core/zRedirectors.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "platform/Machine.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

namespace {

// Fields are written as they are (other tools read the format so); only a line break, which
// would split the record, becomes a blank.
String CsvField(const String& s) {
  String r = s;
  for (char16_t& c : r)
    if (c == u'\r' || c == u'\n') c = u' ';
  return r;
}

// The sort key of an entry for a column (0 name, 1 description, 2 kind; none for another).
String SortKey(const TVirusRec& r, Integer col) {
  switch (col) {
    case 0:
      return AnsiLowerCase(r.FileName);
    case 1:
      return AnsiLowerCase(r.Descr.str());
    default:
      return String();
  }
}

// The name by which entries are one file: case folded where the machine's names ignore it.
String FileKeyName(const String& AFileName) {
  return platform::Current().kind == platform::MachineKind::Host ? AFileName
                                                                 : AnsiUpperCase(AFileName);
}

// Whether the entry is the one of that kind and file (AKeyName: FileKeyName of the file).
bool IsEntryOf(const TVirusRec& r, Integer AVirType, const String& AFileName,
               const String& AKeyName) {
  return r.VirType == AVirType && (r.FileName == AFileName || FileKeyName(r.FileName) == AKeyName);
}

bool AllLowerCase(const String& s) { return AnsiLowerCase(s) == s && AnsiUpperCase(s) != s; }

}  // namespace

const String& TSharedText::Empty() {
  static const String empty;
  return empty;
}

TSharedText TVirFileList::SharedText(String AText) {
  if (auto it = FTexts.find(AText); it != FTexts.end()) return TSharedText(*it);
  // A scan that finds many different names keeps those of its latest findings to share.
  if (FTexts.size() >= 4096) FTexts.clear();
  auto text = std::make_shared<const String>(std::move(AText));
  FTexts.insert(text);
  return TSharedText(std::move(text));
}

uint64_t TVirFileList::Key(Integer AVirType, const String& AFileName) {
  return uint64_t(std::hash<String>{}(FileKeyName(AFileName))) * 31 + uint64_t(uint32_t(AVirType));
}

void TVirFileList::IndexEntry(uint64_t AKey, size_t APlace) {
  if ((FIndexed + 1) * 4 > FIndex.size() * 3) {
    // Grown to twice its slots, every entry placed again.
    std::vector<TIndexSlot> old = std::move(FIndex);
    FIndex.assign(std::max<size_t>(64, old.size() * 2), TIndexSlot());
    const size_t mask = FIndex.size() - 1;
    for (const TIndexSlot& o : old) {
      if (!o.Place) continue;
      size_t at = size_t(o.Hash) & mask;
      while (FIndex[at].Place) at = (at + 1) & mask;
      FIndex[at] = o;
    }
  }
  const size_t mask = FIndex.size() - 1;
  const uint32_t hash = uint32_t(AKey >> 32);
  size_t at = size_t(hash) & mask;
  while (FIndex[at].Place) at = (at + 1) & mask;
  FIndex[at] = {hash, uint32_t(APlace + 1)};
  ++FIndexed;
}

void TVirFileList::RebuildIndex() {
  FIndex.clear();
  FIndexed = 0;
  for (size_t i = 0; i < VirFileList.size(); ++i)
    IndexEntry(Key(VirFileList[i].VirType, VirFileList[i].FileName), i);
}

Integer TVirFileList::Find(uint64_t AKey, Integer AVirType, const String& AFileName) const {
  const String name = FileKeyName(AFileName);
  auto same = [&](const TVirusRec& r) { return IsEntryOf(r, AVirType, AFileName, name); };
  bool misplaced = false;
  if (!FIndex.empty()) {
    const size_t mask = FIndex.size() - 1;
    const uint32_t hash = uint32_t(AKey >> 32);
    for (size_t at = size_t(hash) & mask; FIndex[at].Place; at = (at + 1) & mask) {
      if (FIndex[at].Hash != hash) continue;
      const size_t place = FIndex[at].Place - 1;
      if (place < VirFileList.size() && same(VirFileList[place])) return Integer(place);
      misplaced = true;
    }
  }
  // The hash of another entry, or the list changed in place: the whole list decides.
  if (misplaced)
    for (size_t i = 0; i < VirFileList.size(); ++i)
      if (same(VirFileList[i])) return Integer(i);
  return -1;
}

Integer TVirFileList::IndexOf(Integer AVirType, const String& AFileName) const {
  if (FIndexed == VirFileList.size()) return Find(Key(AVirType, AFileName), AVirType, AFileName);
  // The index is behind the list (entries were added or taken out in place): the list decides.
  const String name = FileKeyName(AFileName);
  for (size_t i = 0; i < VirFileList.size(); ++i)
    if (IsEntryOf(VirFileList[i], AVirType, AFileName, name)) return Integer(i);
  return -1;
}

void TVirFileList::AddVir(const String& AFileName, const String& ADescr, Integer AVirType,
                          Integer AScript) {
  ChangeFlg = true;
  String descr = TranslateStr(ADescr);
  if (Trim(AFileName).empty()) return;
  if (FIndexed != VirFileList.size()) RebuildIndex();
  const uint64_t key = Key(AVirType, AFileName);
  if (const Integer at = Find(key, AVirType, AFileName); at >= 0) {
    // The same file again: one entry, under the name as the scan's walk wrote it (a lower-cased
    // form, from a process list or a path given in lower case, gives way to it).
    TVirusRec& r = VirFileList[size_t(at)];
    if (r.FileName != AFileName && AllLowerCase(r.FileName) && !AllLowerCase(AFileName))
      r.FileName = AFileName;
    return;
  }
  IndexEntry(key, VirFileList.size());
  TVirusRec rec;
  rec.FileName = AFileName;
  rec.Descr = SharedText(std::move(descr));
  rec.VirType = AVirType;
  rec.Script = AScript;
  rec.Is64 = Is64BitFileView();
  VirFileList.push_back(std::move(rec));
}

void TVirFileList::DeleteVir(Integer AIndex) {
  if (AIndex < 0 || AIndex >= VirFileCount()) return;
  VirFileList.erase(VirFileList.begin() + AIndex);
  // The places after it moved: the index is made again at the next addition.
  FIndex.clear();
  FIndexed = size_t(-1);
  ChangeFlg = true;
}

void TVirFileList::Clear() {
  VirFileList.clear();
  FTexts.clear();
  FIndex.clear();
  FIndexed = 0;
  ChangeFlg = true;
}

void TVirFileList::SortData(Integer ACol) {
  const size_t n = VirFileList.size();
  if (n < 2 || ACol < 0 || ACol > 2) return;
  // Each key made once; equal keys keep their order.
  std::vector<String> keys(n);
  if (ACol != 2)
    for (size_t i = 0; i < n; ++i) keys[i] = SortKey(VirFileList[i], ACol);
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return ACol == 2 ? VirFileList[a].VirType < VirFileList[b].VirType : keys[a] < keys[b];
  });
  std::deque<TVirusRec> sorted;
  for (size_t i : order) sorted.push_back(std::move(VirFileList[i]));
  VirFileList = std::move(sorted);
  FIndex.clear();
  FIndexed = size_t(-1);  // the places changed
}

bool TVirFileList::SaveAsCSV(const String& AFileName, uint32_t* AError) {
  if (AError) *AError = 0;
  try {
    String text;
    for (const TVirusRec& r : VirFileList)
      text += CsvField(DisplayFileName(r.FileName)) + u";" + IntToStr(r.VirType) + u";" +
              CsvField(r.Descr.str()) + u"\r\n";
    const AnsiString bytes = LogFileBytes(text);
    return WriteFileBytes(AFileName, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                          AError);
  } catch (...) {
    if (AError && !*AError) *AError = 29;  // ERROR_WRITE_FAULT
    return false;
  }
}
