/*
 * Loads command groups, descriptions and templates from a binary database, and separately builds
 * the list of names a script can use. LoadBinDatabase empties the three lists, then
 * LoadBinDatabaseFile checks the header and lets ReadRecord append one record at a time, its
 * layout chosen by a leading tag byte. ScriptReferenceItems does not touch that data: it walks the
 * scopes of a script run from the nearest outwards and classifies what it finds with KindOf.
 */
#include "scripting/zVSEData.h"

#include <cstring>
#include <unordered_set>

#include "core/zDBContainer.h"
#include "pascal/PascalScope.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"
#include "scripting/zScriptLibrary.h"

namespace {

// The newest layout this reader knows.
constexpr double kVSEVersion = 5.0;

bool ReadText(TQVTDBFile& AFile, String& AText) {
  uint16_t n = 0;
  TBytes b;
  // The stored length counts UTF-16 units, not bytes: a length of 5 reads 10 bytes.
  if (!AFile.ReadU16(n) || !AFile.ReadBytes(size_t(n) * 2, b)) return false;
  AText = UTF16LEToString(b.data(), b.size());
  return true;
}

bool ReadSingle(TQVTDBFile& AFile, float& AValue) {
  uint32_t bits = 0;
  if (!AFile.ReadU32(bits)) return false;
  // Copies the bit pattern rather than converting the number: 0x3F800000 becomes 1.0, not
  // 1065353216.
  std::memcpy(&AValue, &bits, sizeof AValue);
  return true;
}

bool ReadU8Int(TQVTDBFile& AFile, Integer& AValue) {
  uint8_t v = 0;
  if (!AFile.ReadU8(v)) return false;
  AValue = v;
  return true;
}

bool ReadU16Int(TQVTDBFile& AFile, Integer& AValue) {
  uint16_t v = 0;
  if (!AFile.ReadU16(v)) return false;
  AValue = v;
  return true;
}

// Fields carry no names in the file, so they must be read in exactly this order; || keeps it and
// stops at the first failure. A record is appended only once complete, so a failed read adds no
// partial entry.
bool ReadRecord(TQVTDBFile& AFile, TVSEData& AData) {
  uint8_t tag = 0;
  if (!AFile.ReadU8(tag)) return false;
  switch (tag) {
    case 1: {
      TQVTCmdGroup g;
      if (!ReadU16Int(AFile, g.GroupID) || !ReadU8Int(AFile, g.IsPublic) ||
          !ReadText(AFile, g.Naim))
        return false;
      AData.CmdGroups.push_back(std::move(g));
      return true;
    }
    case 2: {
      TQVTCmdDescr d;
      if (!ReadU16Int(AFile, d.ID) || !ReadU16Int(AFile, d.GroupID) ||
          !ReadU8Int(AFile, d.PrgType) || !ReadText(AFile, d.Naim) || !ReadText(AFile, d.CmdTxt) ||
          !ReadText(AFile, d.Cmt) || !ReadText(AFile, d.ScriptCmt) || !ReadSingle(AFile, d.QVTVer))
        return false;
      AData.CmdDescr.push_back(std::move(d));
      return true;
    }
    case 3: {
      TQVTCmdTemplate t;
      if (!ReadU16Int(AFile, t.GroupID) || !ReadText(AFile, t.CmdTxt) || !ReadText(AFile, t.Cmt) ||
          !ReadText(AFile, t.ScriptCmt) || !ReadSingle(AFile, t.QVTVer))
        return false;
      AData.CmdTemplate.push_back(std::move(t));
      return true;
    }
    default:
      return true;  // an unknown record is its tag byte alone
  }
}

}  // namespace

TVSEData::TVSEData(const String& ADatabasePath) : FDatabasePath(ADatabasePath) {}
TVSEData::~TVSEData() = default;

bool TVSEData::LoadBinDatabase() {
  CmdGroups.clear();
  CmdDescr.clear();
  CmdTemplate.clear();
  // The path and the name are joined as they stand, so the database path must end with its
  // separator.
  return LoadBinDatabaseFile(FDatabasePath + u"vse.qvt", true);
}

// Appends without clearing, so loading a second file adds to the first. Records read before a
// failure stay in the lists although the result is false.
bool TVSEData::LoadBinDatabaseFile(const String& AFileName, bool) {
  TQVTDBFile f;
  if (f.Open(AFileName, DB_ROW_VSE) != TDBOpenResult::Ok) return false;
  // The header names the lowest reader version the file needs: 5.0 is accepted, 5.5 is refused
  // before any record is read.
  if (Real48ToDouble(f.Header.MinVersion) > kVSEVersion) return false;
  // Each record takes at least its tag byte, so a count beyond the body ends at the body's end.
  for (int32_t i = 0; i < f.Header.RecCount; ++i)
    if (!ReadRecord(f, *this)) return false;
  return true;
}

String VSEKeywordText(const TVSEData& AData) {
  String text;
  // Each name gets a comma in front, the first included: A and B give ",A,B", and no commands give
  // an empty text.
  for (const TQVTCmdDescr& d : AData.CmdDescr) text += u"," + d.Naim;
  return text;
}

namespace {

TVSEKind KindOf(const pascal::ScopeItem& AItem) {
  switch (AItem.Kind) {
    case pascal::ItemKind::Function:
      // Both routine forms share one item kind, so the first word of the declaration decides;
      // leading blanks are trimmed so they cannot hide it.
      return StartsText(u"procedure", TrimLeft(AItem.Decl)) ? vkProcedure : vkFunction;
    case pascal::ItemKind::Constant:
      return vkConstant;
    case pascal::ItemKind::Variable:
      return vkVariable;
    case pascal::ItemKind::Type:
      // An item without type information counts as a plain type.
      return AItem.Type && AItem.Type->Kind == pascal::TypeKind::Class ? vkClass : vkType;
  }
  return vkType;
}

TVSEKind KindOf(const pascal::Member& AMember) {
  switch (AMember.Kind) {
    case pascal::MemberKind::Constructor:
      return vkConstructor;
    case pascal::MemberKind::Property:
      return vkProperty;
    case pascal::MemberKind::Method:
      break;
  }
  return vkMethod;
}

void AddMembers(const pascal::ClassInfo& AClass, std::vector<TScriptRefItem>& AItems) {
  for (const pascal::Member* m : AClass.Members())
    AItems.push_back({KindOf(*m), AClass.Name + u"." + m->Sig.Name, m->Decl});
}

}  // namespace

std::vector<TScriptRefItem> ScriptReferenceItems() {
  // A run's own scope as the host makes it: the host's items and TFileSearch, over the library.
  pascal::Scope run(ScriptLibraryScope());
  TQvtUserScript host;
  TQvtUserScript::RegisterHostItems(run, String(), String());
  RegisterFileSearchForRun(host, run);

  std::vector<TScriptRefItem> items;
  std::unordered_set<String> seen;  // upper-cased names of nearer scopes
  // Goes from the run's scope through the library to its parents; this order lets the nearest
  // declaration of a name win.
  for (const pascal::Scope* s = &run; s; s = s->Parent().get()) {
    for (const pascal::ItemPtr& item : s->Items()) {
      // Upper-casing makes names differing only in case count as one. Skipping a shadowed class
      // also leaves out its members.
      if (!seen.insert(UpperCase(item->Name)).second) continue;  // shadowed by a nearer scope
      items.push_back({KindOf(*item), item->Name, item->Decl});
      if (item->Kind == pascal::ItemKind::Type && item->Type && item->Type->Class)
        AddMembers(*item->Type->Class, items);
    }
  }
  // These two base classes are added directly, without the test for names already seen. Their
  // declaration text is composed here: class C with parent P reads "type C = class(P)", without
  // one "type C = class".
  for (const auto& cls : {pascal::TObjectClass(), pascal::ExceptionClass()}) {
    const String parent = cls->Parent ? cls->Parent->Name : String();
    items.push_back(
        {vkClass, cls->Name,
         u"type " + cls->Name + (parent.empty() ? u" = class" : u" = class(" + parent + u")")});
    AddMembers(*cls, items);
  }
  return items;
}
