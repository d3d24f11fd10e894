#include "engine/zVirFileList.h"

#include <algorithm>
#include <vector>

#include "core/zLogSystem.h"
#include "core/zRedirectors.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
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
      return AnsiLowerCase(r.Descr);
    default:
      return String();
  }
}

}  // namespace

String TVirFileList::Key(Integer AVirType, const String& AFileName) {
  String k = IntToStr(AVirType);
  k += u'\0';
  k += AFileName;
  return k;
}

void TVirFileList::AddVir(const String& AFileName, const String& ADescr, Integer AVirType,
                          Integer AScript) {
  ChangeFlg = true;
  String descr = TranslateStr(ADescr);
  if (Trim(AFileName).empty()) return;
  if (FIndexed != VirFileList.size()) {
    FIndex.clear();
    for (const TVirusRec& r : VirFileList) FIndex.insert(Key(r.VirType, r.FileName));
    FIndexed = VirFileList.size();
  }
  if (!FIndex.insert(Key(AVirType, AFileName)).second) return;
  ++FIndexed;
  TVirusRec rec;
  rec.FileName = AFileName;
  rec.Descr = descr;
  rec.VirType = AVirType;
  rec.Script = AScript;
  rec.Is64 = Is64BitFileView();
  rec.Is64txt = rec.Is64 ? u"x64" : u"x32";
  VirFileList.push_back(std::move(rec));
}

void TVirFileList::DeleteVir(Integer AIndex) {
  if (AIndex < 0 || AIndex >= VirFileCount()) return;
  if (FIndexed == VirFileList.size()) {
    const TVirusRec& r = VirFileList[size_t(AIndex)];
    FIndex.erase(Key(r.VirType, r.FileName));
    --FIndexed;
  }
  VirFileList.erase(VirFileList.begin() + AIndex);
  ChangeFlg = true;
}

void TVirFileList::Clear() {
  VirFileList.clear();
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
  std::vector<TVirusRec> sorted;
  sorted.reserve(n);
  for (size_t i : order) sorted.push_back(std::move(VirFileList[i]));
  VirFileList = std::move(sorted);
}

bool TVirFileList::SaveAsCSV(const String& AFileName) {
  try {
    String text;
    for (const TVirusRec& r : VirFileList)
      text += CsvField(DisplayFileName(r.FileName)) + u";" + IntToStr(r.VirType) + u";" +
              CsvField(r.Descr) + u"\r\n";
    const AnsiString bytes = LogFileBytes(text);
    return WriteFileBytes(AFileName, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  } catch (...) {
    return false;
  }
}
