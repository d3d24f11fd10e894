#include "engine/zVirFileList.h"

#include "core/zLogSystem.h"
#include "core/zRedirectors.h"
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

bool Greater(const TVirusRec& a, const TVirusRec& b, Integer col) {
  switch (col) {
    case 0:
      return AnsiLowerCase(a.FileName) > AnsiLowerCase(b.FileName);
    case 1:
      return AnsiLowerCase(a.Descr) > AnsiLowerCase(b.Descr);
    case 2:
      return a.VirType > b.VirType;
    default:
      return false;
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
  Integer n = VirFileCount();
  if (n < 2) return;
  for (Integer i = 0; i < n - 1; ++i)
    for (Integer j = i + 1; j < n; ++j)
      if (Greater(VirFileList[size_t(i)], VirFileList[size_t(j)], ACol))
        std::swap(VirFileList[size_t(i)], VirFileList[size_t(j)]);
}

bool TVirFileList::SaveAsCSV(const String& AFileName) {
  try {
    String text;
    for (const TVirusRec& r : VirFileList)
      text +=
          CsvField(r.FileName) + u";" + IntToStr(r.VirType) + u";" + CsvField(r.Descr) + u"\r\n";
    TBytes bytes = EncodeText(text, LogTextEncoding());
    return WriteFileBytes(AFileName, bytes.data(), bytes.size());
  } catch (...) {
    return false;
  }
}
