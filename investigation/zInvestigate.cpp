/*
 * Keeps what collectors find as items with named attributes, fills in the facts of the file an
 * item names, and writes the items out as XML and HTML sections. A command line becomes one item
 * per file it names, each a copy sharing the attributes of the line's item. While a collector
 * defers, its items wait with their redirector mode and read-ahead ticket, and SettleItems later
 * replays them through the same Add methods. The list and its collector point at each other, so
 * clearing the list also drops waiting items. File paths are read in the current redirector mode,
 * which is process state to be set and put back.
 */
#include "investigation/zInvestigate.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRegFacts.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "core/zVersionInfo.h"
#include "engine/zFileScanner.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zParserAR.h"
#include "platform/FileReadAhead.h"
#include "platform/WinFile.h"
#include "platform/WinReg.h"
#include "rtl/Guid.h"
#include "rtl/SysUtils.h"

namespace {

// GetItemByUID compares UIDs character by character, so their letter case is fixed here.
String NewUID() { return UpperCase(GUIDToString(CreateGUID())); }

bool FileCacheBypass() { return EngineContext().FileCacheBypass; }

}  // namespace

namespace {

// Only characters up to a blank (what Trim removes), or nothing.
bool BlankText(StringView AText) {
  for (char16_t c : AText)
    if (c > u' ') return false;
  return true;
}

}  // namespace

// Only a to z are raised, so the key does not depend on the system's locale: " checkResult " gives
// "CHECKRESULT". HeldKey and IsKeyOf apply the same rule and have to change together with this
// one.
String ItemAttrKey(const String& AName) {
  // Trim(UpperCase(AName)), made once.
  size_t b = 0, e = AName.size();
  while (b < e && AName[b] <= u' ') ++b;
  while (e > b && AName[e - 1] <= u' ') --e;
  String key(AName, b, e - b);
  for (char16_t& c : key)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return key;
}

// A blank piece adds nothing, not even the separator, and a text that is still blank gets no
// leading blank. Callers can therefore chain optional pieces without testing them.
void AppendWithBlank(String& AText, const String& APiece) {
  if (BlankText(APiece)) return;
  if (!BlankText(AText)) AText += u' ';
  AText += APiece;
}

// True when the names are equal without regard to case, or when AName is the tail of ABinFile
// right after a backslash. A blank AName matches nothing.
bool SameBinaryName(const String& ABinFile, const String& AName) {
  const String name = Trim(AName);
  const String file = Trim(ABinFile);
  if (name.empty() || file.size() < name.size()) return false;
  if (AnsiSameText(file, name)) return true;
  if (name.find(u':') != String::npos || name[0] == u'\\') return false;  // a whole path only
  // For "C:\Windows\a.dll" and "a.dll" this is 16 - 5 = 11, and the character at 10 is the
  // backslash, so they match. "C:\Windows\aa.dll" fails, as an "a" stands there instead.
  const size_t at = file.size() - name.size();
  return at > 0 && file[at - 1] == u'\\' && AnsiSameText(file.substr(at), name);
}

// Gives one text per registry key, for comparing keys reached by different paths. The name the
// system reports for the open handle is preferred, since it is that of the key really opened; the
// asked path serves only when there is none. AReg must have the key open.
String RegKeyIdentity(TRegistry& AReg, win::HKEY ARoot, const String& AKey) {
  String native = GetRegKeyNameByHandle(AReg.CurrentKey());
  if (!native.empty()) return AnsiUpperCase(native);
  String key = AKey;
  while (!key.empty() && key.back() == u'\\') key.pop_back();
  // The same path can lead to different keys in the 32-bit and the 64-bit view, so the fallback
  // text carries the view it was opened in.
  const bool view64 = (AReg.ExtAccesFlags & win::KEY_WOW64_64KEY) != 0;
  return AnsiUpperCase(RootKeyToStr(ARoot) + u"\\" + key) + (view64 ? u"|64" : u"|32");
}

// Empty when the key cannot be opened in that view. Two empty answers do not mean the same key, so
// test for empty before comparing.
String RegKeyIdentityInView(win::HKEY ARoot, const String& AKey, bool A64) {
  TRegistry reg;
  reg.ExtAccesFlags = A64 ? win::KEY_WOW64_64KEY : win::KEY_WOW64_32KEY;
  reg.SetRootKey(ARoot);
  if (!reg.OpenKeyReadOnly(AKey)) return String();
  return RegKeyIdentity(reg, ARoot, AKey);
}

// ---- TItemAttribute ---------------------------------------------------------------------------

namespace {

// The keys of attribute names, each held once for the process: the names are the code's own, a
// few hundred in all.
const String& HeldKey(StringView AName) {
  // The set is created once and not destroyed, so references to its strings stay good even while
  // the process shuts down. Its elements keep their addresses when the set grows, and none is
  // erased.
  static std::mutex mu;
  static auto* held = new std::unordered_set<String>();
  // The thread's own buffer is reused, so looking up a name already held needs no new string, and
  // the folding runs outside the lock.
  thread_local String key;
  size_t b = 0, e = AName.size();
  while (b < e && AName[b] <= u' ') ++b;
  while (e > b && AName[e - 1] <= u' ') --e;
  key.assign(AName.substr(b, e - b));
  for (char16_t& c : key)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  std::lock_guard<std::mutex> g(mu);
  auto it = held->find(key);
  if (it == held->end()) it = held->insert(key).first;
  return *it;
}

}  // namespace

TItemAttribute::TItemAttribute(StringView AName, const Variant& AValue)
    : AttrName(HeldKey(AName)), AttrValue(AValue) {}

namespace {

bool IsKeyOf(const String& AKey, StringView ATrimmed);

// The held key of a name as items look it up: a table of the thread's, by the name's hash,
// answers without the lock and the hashing of the held keys.
const String& HeldKeyOf(const TAttrName& AName) {
  // One remembered answer of HeldKey; key points into the process-wide set and is not owned.
  struct Slot {
    uint32_t hash = 0;
    const String* key = nullptr;
  };
  thread_local Slot slots[512];
  // The low nine bits of the hash choose the slot: hash 1000 goes to 1000 & 511 = 488. Names that
  // share a slot displace each other, which costs another HeldKey call but cannot give a wrong
  // key.
  Slot& s = slots[AName.Hash() & 511u];
  // Equal hashes do not prove equal names, so the text is compared too before the remembered key
  // is used.
  if (s.key && s.hash == AName.Hash() && IsKeyOf(*s.key, AName.Text())) return *s.key;
  const String& key = HeldKey(AName.Text());
  s = {AName.Hash(), &key};
  return key;
}

}  // namespace

TItemAttribute::TItemAttribute(const TAttrName& AName, const Variant& AValue)
    : AttrName(HeldKeyOf(AName)), AttrValue(AValue) {}

// Takes the name over from an attribute that already has its key, so giving it a new value needs
// no look-up.
TItemAttribute::TItemAttribute(const TItemAttribute& AOf, const Variant& AValue)
    : AttrName(AOf.AttrName), AttrValue(AValue) {}

// ---- TInvestigateItem -------------------------------------------------------------------------

TInvestigateItem::TInvestigateItem() : UID(NewUID()) {}

TInvestigateItem::~TInvestigateItem() = default;

// The four containers describe the same attributes by place and must be emptied together. The UID
// stays, so the item remains the same one to its callers.
void TInvestigateItem::Clear() {
  FAttr.clear();
  FKeyHashes.clear();
  FKeys.clear();
  FSlots.clear();
}

namespace {

// The stored key (ItemAttrKey's form) is the trimmed name upper-cased (ASCII letters only).
bool IsKeyOf(const String& AKey, StringView ATrimmed) {
  if (AKey.size() != ATrimmed.size()) return false;
  for (size_t i = 0; i < AKey.size(); ++i) {
    char16_t c = ATrimmed[i];
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    if (AKey[i] != c) return false;
  }
  return true;
}

// Items with more attributes than an index slot can name are looked up by their list alone.
constexpr size_t kIndexedAttributes = 254;

}  // namespace

// Gives the attribute's place in FAttr, FKeyHashes and FKeys, or -1. FSlots is a hash table with
// linear probing whose entries are place + 1, with 0 marking a free slot.
int TInvestigateItem::IndexOf(const TAttrName& AName) const {
  const uint32_t h = AName.Hash();
  if (!FSlots.empty()) {
    // The table size is a power of two, so the mask does the work of a remainder.
    const size_t mask = FSlots.size() - 1;
    // The walk ends at a free slot. There is one, because SetAttr and Reindex keep the table at
    // least twice as long as the attribute list.
    for (size_t s = h & mask; FSlots[s]; s = (s + 1) & mask) {
      const size_t i = FSlots[s] - 1u;
      if (FKeyHashes[i] == h && IsKeyOf(*FKeys[i], AName.Text())) return int(i);
    }
    return -1;
  }
  // Without a table the list is scanned: the item is empty, or it has more attributes than a
  // one-byte slot can number.
  for (size_t i = 0; i < FKeyHashes.size(); ++i)
    if (FKeyHashes[i] == h && IsKeyOf(*FKeys[i], AName.Text())) return int(i);
  return -1;
}

// The pointer is good until the attribute is set again or the item is cleared or assigned; do not
// hold it across such a call.
const TItemAttribute* TInvestigateItem::Find(const TAttrName& AName) const {
  const int i = IndexOf(AName);
  return i < 0 ? nullptr : FAttr[size_t(i)].get();
}

// Needs the place's hash to be stored already and a free slot in the table. APlace may be 253 at
// most, so that place + 1 stays within what the table is used for.
void TInvestigateItem::AddToIndex(size_t APlace) {
  const size_t mask = FSlots.size() - 1;
  size_t s = FKeyHashes[APlace] & mask;
  while (FSlots[s]) s = (s + 1) & mask;
  FSlots[s] = uint8_t(APlace + 1);
}

// Builds the table anew from the stored hashes, or drops it once the item outgrows it. IndexOf
// takes the empty table as the sign to scan the list.
void TInvestigateItem::Reindex() {
  if (FAttr.size() > kIndexedAttributes) {
    FSlots.clear();
    FSlots.shrink_to_fit();
    return;
  }
  // The size starts at 64 and doubles until it is twice the count: 32 attributes still fit 64
  // slots, while 33 need 66 and get 128.
  size_t n = 64;
  while (n < FAttr.size() * 2) n *= 2;
  FSlots.assign(n, 0);
  for (size_t i = 0; i < FAttr.size(); ++i) AddToIndex(i);
}

const TItemAttribute& TInvestigateItem::Attr(int AIndex) const {
  if (AIndex < 0 || AIndex >= AttrCount()) throw ERangeError(u"TInvestigateItem attribute index");
  return *FAttr[size_t(AIndex)];
}

bool TInvestigateItem::AttrExists(const TAttrName& AName) const { return Find(AName) != nullptr; }

// An absent attribute gives an empty Variant; use AttrExists where absent and empty must be told
// apart.
Variant TInvestigateItem::GetAttr(const TAttrName& Index) const {
  const TItemAttribute* a = Find(Index);
  return a ? a->AttrValue : Variant();
}

// A known name keeps its place and only its value is replaced; a new name goes to the end.
// Attribute objects are not changed once made, which is what lets Assign share them between items.
void TInvestigateItem::SetAttr(const TAttrName& Index, const Variant& Value) {
  if (const int i = IndexOf(Index); i >= 0) {
    // A value another item shares stays that item's: this one gets a value of its own.
    FAttr[size_t(i)] = std::make_shared<const TItemAttribute>(*FAttr[size_t(i)], Value);
    // The hash, the key pointer and the slot stay as they are. This holds only while AttrName
    // refers to the process-wide key, since the old attribute object may be freed here.
    return;
  }
  if (FAttr.empty()) {
    // An item gets a few dozen attributes: room for them at once, not by doubling.
    FAttr.reserve(32);
    FKeyHashes.reserve(32);
    FKeys.reserve(32);
  }
  // The attribute goes in first because FKeys takes the address of its name. All three lists must
  // have grown before the index is touched, as AddToIndex reads the new hash.
  FAttr.push_back(std::make_shared<const TItemAttribute>(Index, Value));
  FKeyHashes.push_back(Index.Hash());
  FKeys.push_back(&FAttr.back()->AttrName);
  // The table is rebuilt when the new count would fill more than half of it. Beyond the limit
  // Reindex only keeps it empty, and AddToIndex must not run on an empty table.
  if (FAttr.size() * 2 > FSlots.size() || FAttr.size() > kIndexedAttributes)
    Reindex();
  else
    AddToIndex(FAttr.size() - 1);
}

// Answers -1 both for an absent attribute and for a value that is no number. CollectFileInfo
// relies on this: a CheckResult below 0 counts as not yet decided.
Integer TInvestigateItem::GetAttrAsInt(const TAttrName& Index) const {
  const TItemAttribute* a = Find(Index);
  if (!a) return -1;
  try {
    return a->AttrValue.AsInteger();
  } catch (...) {
    return -1;
  }
}

Cardinal TInvestigateItem::GetAttrAsDword(const TAttrName& Index) const {
  const TItemAttribute* a = Find(Index);
  if (!a) return 0;
  // Keeps the low 32 bits, so a value stored as the signed number -1 reads back as 4294967295.
  return Cardinal(uint64_t(a->AttrValue.AsInt64()) & 0xFFFFFFFFu);
}

String TInvestigateItem::GetAttrAsString(const TAttrName& Index) const {
  const TItemAttribute* a = Find(Index);
  if (!a) return String();
  try {
    return VarToStr(a->AttrValue);
  } catch (...) {
    return String();
  }
}

// True only for a value above zero: absent, 0, negative and values that cannot be compared all
// give false.
bool TInvestigateItem::GetAttrAsBool(const TAttrName& Index) const {
  const TItemAttribute* a = Find(Index);
  if (!a) return false;
  try {
    return VarCompareValue(a->AttrValue, Variant(Integer(0))) == vrGreaterThan;
  } catch (...) {
    return false;
  }
}

// Dates are stored as text by SetAttrAsDateTime and parsed back here, so their precision is that
// of the text form. An absent attribute gives 0.
TDateTime TInvestigateItem::GetAttrAsDateTime(const TAttrName& Index) const {
  if (!AttrExists(Index)) return 0;
  return TextToDateTime(GetAttrAsString(Index));
}

void TInvestigateItem::SetAttrAsInt(const TAttrName& Index, Integer Value) {
  SetAttr(Index, Variant(Value));
}
void TInvestigateItem::SetAttrAsDword(const TAttrName& Index, Cardinal Value) {
  SetAttr(Index, Variant(Value));
}
void TInvestigateItem::SetAttrAsString(const TAttrName& Index, const String& Value) {
  SetAttr(Index, Variant(Value));
}
void TInvestigateItem::SetAttrAsBool(const TAttrName& Index, bool Value) {
  SetAttr(Index, Variant(uint8_t(Value ? 1 : 0)));
}
void TInvestigateItem::SetAttrAsDateTime(const TAttrName& Index, TDateTime Value) {
  SetAttr(Index, Variant(DateTimeToText(Value)));
}

// Copies the pointers, not the attributes, which keeps one item per file of a long command line
// cheap. A later SetAttr on either item leaves the other as it was. The UID is not copied: the
// copy is an item of its own.
void TInvestigateItem::Assign(const TInvestigateItem& AItem) {
  if (&AItem == this) return;
  FAttr = AItem.FAttr;
  FKeyHashes = AItem.FKeyHashes;
  FKeys = AItem.FKeys;
  FSlots = AItem.FSlots;
}

// Tests that the attributes named in a comma-separated list exist. For "BinFile:S" only "BinFile"
// is looked up; what follows the colon is not examined. An empty list gives false.
bool TInvestigateItem::Validate(const String& ARules) const {
  String rest = Trim(ARules);
  if (rest.empty()) return false;
  // The added comma ends the last element like the others, so the loop needs no special case after
  // it.
  rest += u',';
  while (!rest.empty()) {
    const size_t comma = rest.find(u',');
    if (comma == String::npos) break;
    const String element = Trim(rest.substr(0, comma));
    rest = Trim(rest.substr(comma + 1));
    if (element.empty()) continue;
    const size_t colon = element.find(u':');
    const String name = colon == String::npos ? element : Trim(element.substr(0, colon));
    if (!AttrExists(name)) return false;
  }
  return true;
}

// Gives the piece AXMLName="value" with the value escaped, or an empty text when the attribute is
// absent, blank or not readable as text. The 3 in the reserved length counts the equals sign and
// the two quotes.
String TInvestigateItem::AttrAsXMLValue(const TAttrName& AAttrName, StringView AXMLName) const {
  const TItemAttribute* a = Find(AAttrName);
  if (!a) return String();
  String text;
  try {
    text = VarToStr(a->AttrValue);  // as GetAttrAsString reads it
  } catch (...) {
    return String();
  }
  if (BlankText(text)) return String();
  const String value = XMLStr(text);
  String out;
  out.reserve(AXMLName.size() + value.size() + 3);
  out += AXMLName;
  out += u"=\"";
  out += value;
  out += u'"';
  return out;
}

String TInvestigateItem::AttrAsXMLValue(const TAttrName& AAttrName) const {
  return AttrAsXMLValue(AAttrName, AAttrName.Text());
}

// Appends the same piece to AText, with a separating blank where needed, and builds no text for it
// in between. Keep its rules for absent and blank values in step with AttrAsXMLValue.
void TInvestigateItem::AppendAttrAsXMLValue(String& AText, const TAttrName& AAttrName,
                                            StringView AXMLName) const {
  const TItemAttribute* a = Find(AAttrName);
  if (!a) return;
  // A text value is read where it stands; any other as GetAttrAsString reads it.
  String copy;
  const String* text = a->AttrValue.TextIf();
  if (!text) {
    try {
      copy = VarToStr(a->AttrValue);
    } catch (...) {
      return;
    }
    text = &copy;
  }
  if (BlankText(*text)) return;
  // The piece is not blank: it begins with its name, or with "=" for a blank one.
  if (!BlankText(AText)) AText += u' ';
  AText += AXMLName;
  AText += u"=\"";
  AppendXMLStr(AText, *text);
  AText += u'"';
}

void TInvestigateItem::AppendAttrAsXMLValue(String& AText, const TAttrName& AAttrName) const {
  AppendAttrAsXMLValue(AText, AAttrName, AAttrName.Text());
}

// An item without BinFile gives an empty text. Absent or blank facts are left out one by one, so
// the order here is also the order of attributes in the report.
String TInvestigateItem::GenerateXMLFileInfo() const {
  if (!AttrExists(u"BinFile")) return String();
  String r;
  AppendAttrAsXMLValue(r, u"BinFile", u"File");
  static constexpr TAttrName kFacts[] = {u"Is64", u"CheckResult", u"Size",       u"Attr",
                                         u"CreateDate", u"ChangeDate", u"MD5", u"SHA1"};
  for (const TAttrName& n : kFacts) AppendAttrAsXMLValue(r, n);
  // The signer's data goes out only for a signature that passed the check; for 0 or an absent
  // value nothing about it is written.
  if (AttrExists(u"Signed") && GetAttrAsInt(u"Signed") == 1) {
    AppendAttrAsXMLValue(r, u"Signed");
    AppendAttrAsXMLValue(r, u"SignN");
    AppendAttrAsXMLValue(r, u"SignS");
  }
  AppendAttrAsXMLValue(r, u"CompanyName", u"Vendor");
  AppendAttrAsXMLValue(r, u"ProductName", u"Product");
  AppendAttrAsXMLValue(r, u"LegalCopyright");
  AppendAttrAsXMLValue(r, u"OriginalFilename", u"OFN");
  AppendAttrAsXMLValue(r, u"FileVersion", u"Ver");
  if (AttrExists(u"NationalName") && GetAttrAsInt(u"NationalName") == 1)
    AppendWithBlank(r, u"NationalName=\"Y\"");
  AppendAttrAsXMLValue(r, u"IsPE");
  AppendAttrAsXMLValue(r, u"IsPE64");
  AppendAttrAsXMLValue(r, u"IsDLL");
  return r;
}

// Results are left in the item's attributes. An exception in any step ends the gathering quietly,
// and the attributes set up to then stay, so readers must expect some facts to be absent.
bool TInvestigateItem::CollectFileInfo() {
  // 1. The file view, on every item.
  const bool is64 = Is64BitFileView();
  // The view is noted even when there is no file, because deletion and quarantine later use it to
  // reach the same file the path meant here.
  SetAttrAsBool(u"Is64", is64);
  SetAttrAsString(u"Is64txt", GetAttrAsBool(u"Is64") ? u"x64" : u"x32");
  // 2. Only items that name a file.
  if (!AttrExists(u"BinFile")) return false;
  try {
    const String P = Trim(GetAttrAsString(u"BinFile"));
    // 3. Paths with letters outside ASCII.
    const bool national = LowerCase(P) != AnsiLowerCase(P) || UpperCase(P) != AnsiUpperCase(P);
    // The plain conversions change only a to z, while the Ansi ones also change other letters. A
    // difference in either direction therefore shows such a letter in the path.
    SetAttrAsInt(u"NationalName", national ? 1 : 0);
    // 4, 5. One directory look-up with every attribute.
    TSearchRec sr;
    if (P.empty() || !FindFileInfo(P, sr)) {
      SetAttrAsInt(u"BinFileExists", 0);
      // A result of 0 or more was set by the collector or the command line parser and is kept.
      // Otherwise -2 marks a file that was not found, as distinct from the -1 of an unrecognised
      // one.
      if (GetAttrAsInt(u"CheckResult") < 0) SetAttrAsInt(u"CheckResult", -2);
      return false;
    }
    // 6. The clean-file verdict, unless the collector set a result of its own.
    SetAttrAsInt(u"BinFileExists", 1);
    // The 0 written here is what the reports and GoodFilesCount take as a good file; a file the
    // check does not recognise keeps -1.
    if (GetAttrAsInt(u"CheckResult") < 0)
      SetAttrAsInt(u"CheckResult", CachedCheckFileSign(P, true, FileCacheBypass()) == 0 ? 0 : -1);
    // 7 to 9. Size, attribute letters, times.
    SetAttrAsInt(u"Size", Integer(uint32_t(uint64_t(sr.Size) & 0xFFFFFFFFu)));
    const uint32_t fa = uint32_t(sr.Attr);
    String letters;
    // An upper-case letter means the attribute is set, a lower-case one that it is not: a
    // read-only file with the archive bit gives "RsAh".
    letters += (fa & win::FILE_ATTRIBUTE_READONLY) ? u'R' : u'r';
    letters += (fa & win::FILE_ATTRIBUTE_SYSTEM) ? u'S' : u's';
    letters += (fa & win::FILE_ATTRIBUTE_ARCHIVE) ? u'A' : u'a';
    letters += (fa & win::FILE_ATTRIBUTE_HIDDEN) ? u'H' : u'h';
    SetAttrAsString(u"Attr", letters);
    SetAttrAsDateTime(u"CreateDate", ConvertFileTimeToLocal(sr.FindData.ftCreationTime));
    SetAttrAsDateTime(u"ChangeDate", ConvertFileTimeToLocal(sr.FindData.ftLastWriteTime));
    // 10, 11. Digests.
    SetAttrAsString(u"MD5", CachedCalkFileMD5(P, FileCacheBypass()));
    if (ShellSettings().SHA1) SetAttrAsString(u"SHA1", GetFileSHA1(P));
    // 12. The signer, with the option SignCheck.
    if (ShellSettings().SignCheck) {
      // The check has its own handler, so that a failure here leaves Signed absent and the steps
      // below still run.
      try {
        TSignCheckResult info;
        if (CachedGetFileSignInfo(P, info, FileCacheBypass())) {
          if (info.CheckResult) {
            SetAttrAsInt(u"Signed", 1);
            SetAttrAsString(u"SignN", info.Signer.Name);
            SetAttrAsString(u"SignS", info.Signer.Subj);
          } else {
            SetAttrAsInt(u"Signed", 0);
          }
        }
      } catch (...) {
      }
    }
    // 13, 14. Version information and the fingerprint's PE facts: read once for all the items
    // that name the file.
    TCacheFileInfo own;
    TCacheFileInfo* facts = FileCacheRecord(P, FileCacheBypass());
    // Without a cache record the facts go into a local one and serve this item alone.
    if (!facts) facts = &own;
    if (!facts->ItemFactsRead) {
      // Set before the reading, so a file whose version data or headers cannot be read is not
      // tried again for each further item naming it.
      facts->ItemFactsRead = true;
      try {
        TVersionInfo vi(P);
        // The texts are read into local strings first: if one of the calls throws, the shared
        // record is left without a half-filled set. Their order must match kVersion below.
        String texts[6] = {vi.FileDescription(), vi.LegalCopyright(),   vi.CompanyName(),
                           vi.ProductName(),     vi.OriginalFilename(),
                           LongVersionToStr(vi.FileLongVersion())};
        for (int i = 0; i < 6; ++i) facts->VersionTexts[i] = std::move(texts[i]);
        facts->VersionRead = true;
      } catch (...) {
      }
      try {
        // On the stack: a heap block of its size would cost the allocator a sweep of its freed
        // small blocks at every file.
        TFileScanner scanner;
        // When the scanner does not accept the file, PEChecked stays false and the item gets no PE
        // attributes at all, rather than zeros.
        if (scanner.CheckFile(P)) {
          facts->PEChecked = true;
          facts->PEFacts[0] = scanner.PEFileInfo.IsPEFile;
          facts->PEFacts[1] = scanner.PEFileInfo.Is64;
          facts->PEFacts[2] = scanner.PEFileInfo.IsDLL;
        }
      } catch (...) {
      }
    }
    if (facts->VersionRead) {
      static constexpr TAttrName kVersion[] = {u"Descr",       u"LegalCopyright",
                                               u"CompanyName", u"ProductName",
                                               u"OriginalFilename", u"FileVersion"};
      for (int i = 0; i < 6; ++i) SetAttrAsString(kVersion[i], facts->VersionTexts[i]);
    }
    if (facts->PEChecked) {
      SetAttrAsInt(u"IsPE", facts->PEFacts[0] ? 1 : 0);
      SetAttrAsInt(u"IsPE64", facts->PEFacts[1] ? 1 : 0);
      SetAttrAsInt(u"IsDLL", facts->PEFacts[2] ? 1 : 0);
    }
  } catch (...) {
  }
  return false;
}

// ---- TInvestigateItems ------------------------------------------------------------------------

TInvestigateItems::TInvestigateItems() = default;

TInvestigateItems::~TInvestigateItems() { Clear(); }

// The collector's waiting items go too; otherwise they would turn up in the emptied list when
// settled.
void TInvestigateItems::Clear() {
  if (FWaiting) FWaiting->DropWaiting();
  FItems.clear();
}

// Takes ownership. The facts are gathered before the item enters the list, and a null item is
// ignored.
void TInvestigateItems::Add(std::unique_ptr<TInvestigateItem> ANewItem, bool ACollectInfo) {
  if (!ANewItem) return;
  if (ACollectInfo) ANewItem->CollectFileInfo();
  FItems.push_back(std::move(ANewItem));
}

// The list keeps ownership of the item. Look runs before the range checks, so they judge the list
// as Look leaves it.
TInvestigateItem* TInvestigateItems::Items(int Index) const {
  Look();
  if (Index < 0) throw ERangeError(u"TInvestigateItems index < 0");
  if (Index > Count() - 1) throw ERangeError(u"TInvestigateItems index > Count");
  return FItems[size_t(Index)].get();
}

// Null when no item has this UID. The search is linear, and the pointer is good only while the
// item stays in the list.
TInvestigateItem* TInvestigateItems::GetItemByUID(const String& AItemUID) const {
  Look();
  for (const auto& it : FItems)
    if (it->UID == AItemUID) return it.get();
  return nullptr;
}

bool TInvestigateItems::ValidateIndex(int AIndx) const { return AIndx >= 0 && AIndx < Count(); }

bool TInvestigateItems::ExchangeItems(int AIndxA, int AIndxB) {
  Look();
  if (ValidateIndex(AIndxA) && ValidateIndex(AIndxB) && AIndxA != AIndxB)
    std::swap(FItems[size_t(AIndxA)], FItems[size_t(AIndxB)]);
  return false;
}

// Sorts the places L to R, both included, by the attribute's text, so "10" comes before "9". Items
// with equal texts may change their order.
void TInvestigateItems::QuickSort(int L, int R, const String& AField, bool ADesc) {
  auto compare = [&](const TInvestigateItem* a, const TInvestigateItem* p) {
    const int c = CompareStr(a->GetAttrAsString(AField), p->GetAttrAsString(AField));
    return ADesc ? -c : c;
  };
  int I;
  do {
    I = L;
    int J = R;
    // The pivot is held as the item itself, not its place: the swaps move the owning pointers
    // about while the item stays where it is in memory.
    const TInvestigateItem* P = FItems[size_t((L + R) / 2)].get();
    do {
      while (compare(FItems[size_t(I)].get(), P) < 0) ++I;
      while (compare(FItems[size_t(J)].get(), P) > 0) --J;
      if (I <= J) {
        std::swap(FItems[size_t(I)], FItems[size_t(J)]);
        ++I;
        --J;
      }
    } while (I <= J);
    // Only the left part is sorted by recursion; the loop then goes on with the right part.
    if (L < J) QuickSort(L, J, AField, ADesc);
    L = I;
  } while (I < R);
}

bool TInvestigateItems::Sort(const String& AField, bool ADesc) {
  Look();
  if (Count() < 2) return false;
  QuickSort(0, Count() - 1, AField, ADesc);
  return true;
}

// ---- TBaseInvestigate -------------------------------------------------------------------------

TBaseInvestigate::TBaseInvestigate() : Items(std::make_unique<TInvestigateItems>()) {
  Items->SetWaiting(this);
}

// The list must forget the collector first. It is destroyed after this body, and its Clear would
// otherwise call DropWaiting on a collector already being torn down.
TBaseInvestigate::~TBaseInvestigate() {
  if (Items) Items->SetWaiting(nullptr);
  for (const TWaitingItem& w : FWaitingItems) platform::ReadAheadDone(w.Ticket);
}

namespace {

// Offers the folders a command line names to the file read-ahead: each drive path in it (after
// the parser's rules and the environment's variables, as the parse takes it) up to its last
// backslash, with the rest of that path's text ("C:\Tools\x.exe -k": "C:\Tools" and "x.exe -k").
// Answers the last ticket, 0 when nothing was offered.
uint64_t OfferToReadAhead(const String& ALine) {
  // Reading ahead only saves time, so an empty or overlong line is skipped here and still handled
  // when the item is parsed.
  if (ALine.empty() || ALine.size() > kMaxCommandLine || !platform::ReadAheadUseful()) return 0;
  String s = ALine;
  if (TParserAR* parser = EngineContext().ParserAR.get()) parser->Prepare(s);
  if (s.find(u'%') != String::npos) s = ExpandEnvPath(s);
  // A path starts at a letter followed by ":\", at the beginning of the text or after a blank,
  // quote, comma, semicolon or equals sign. Setting bit 0x20 folds the letter's case.
  auto drive = [&s](size_t i) {
    const char16_t c = char16_t(s[i] | 0x20);
    return c >= u'a' && c <= u'z' && i + 2 < s.size() && s[i + 1] == u':' && s[i + 2] == u'\\' &&
           (i == 0 || s[i - 1] == u' ' || s[i - 1] == u'"' || s[i - 1] == u',' ||
            s[i - 1] == u';' || s[i - 1] == u'=');
  };
  std::vector<size_t> starts;
  // At most eight paths per line are offered, which bounds the work on a line that lists many
  // files.
  for (size_t i = 0; i + 2 < s.size() && starts.size() < 8; ++i)
    if (drive(i)) starts.push_back(i);
  uint64_t ticket = 0;
  for (size_t k = 0; k < starts.size(); ++k) {
    // A path's text ends where the next path starts, at the next quote, or at the end of the line.
    // In "C:\Tools\x.exe" within quotes the closing quote ends it, leaving "C:\Tools" and "x.exe".
    size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    end = std::min(end, s.find(u'"', starts[k]));
    const size_t slash = s.rfind(u'\\', end - 1);
    if (slash == String::npos || slash < starts[k] + 2 || slash + 1 >= end) continue;
    // At least three characters are kept, so a file in the root, such as "C:\a.exe", gives "C:\"
    // and not "C:", which would mean the drive's current folder.
    const String folder = s.substr(starts[k], std::max<size_t>(slash - starts[k], 3));
    if (const uint64_t t =
            platform::ReadAheadInFolder(folder, s.substr(slash + 1, end - slash - 1)))
      ticket = t;
  }
  return ticket;
}

// Where an item was found, for a log line: its place attributes (key, value; file, section, key).
String ItemPlace(const TInvestigateItem& AItem) {
  String place;
  for (const char16_t* n : {u"X1", u"X2", u"X3"}) {
    const String piece = AItem.GetAttrAsString(StringView(n));
    if (piece.empty()) continue;
    if (!place.empty()) place += u'\\';
    place += piece;
  }
  // The place comes from what was found on the system, so control characters are escaped before it
  // goes into a log line.
  return EscapeControlChars(place);
}

// Cuts every text value of the item that is longer than any command line; answers the length of
// the longest one cut (0: none), and the characters of its text values as they stay.
size_t CutOverlongValues(TInvestigateItem& AItem, size_t& AChars) {
  size_t longest = 0;
  AChars = 0;
  for (int i = 0; i < AItem.AttrCount(); ++i) {
    // The text is read where it stands; only one that is cut is copied.
    const String* text = AItem.Attr(i).AttrValue.TextIf();
    if (!text) continue;
    if (text->size() > kMaxCommandLine) {
      longest = std::max(longest, text->size());
      // Name and kept text are copied first, because setting the attribute replaces the object
      // that text points into.
      const String name = AItem.Attr(i).AttrName;
      const String kept = text->substr(0, kMaxCommandLine);
      AItem.SetAttrAsString(name, kept);
      AChars += kMaxCommandLine;
    } else {
      AChars += text->size();
    }
  }
  return longest;
}

}  // namespace

// Turning deferral off first adds what waits. Turning it on has an effect only where reading ahead
// is useful; elsewhere items are added at once.
void TBaseInvestigate::DeferItems(bool ADefer) {
  if (!ADefer) SettleItems();
  FDeferring = ADefer && platform::ReadAheadUseful();
}

// On true the item has been taken over and the caller must stop; on false AItem is untouched and
// the caller carries on. It answers false while settling, so that the replayed calls do the real
// work instead of queuing again.
bool TBaseInvestigate::Wait(std::unique_ptr<TInvestigateItem>& AItem, TAddKind AKind) {
  if (!FDeferring || FSettling || !AItem) return false;
  const uint64_t ticket =
      AKind == TAddKind::Plain ? 0 : OfferToReadAhead(AItem->GetAttrAsString(u"BinFile"));
  // The redirector mode and CollectInfo are stored with the item because both may have changed by
  // the time it is settled, and in another mode the same path can name a different file.
  FWaitingItems.push_back({std::move(AItem), AKind, GetRedirectorsMode(), CollectInfo, ticket});
  return true;
}

void TBaseInvestigate::SettleItems() {
  if (FSettling || FWaitingItems.empty()) return;
  std::vector<TWaitingItem> waiting;
  // The queue is emptied before the work starts, so the items belong to this call alone while
  // FSettling is set.
  waiting.swap(FWaitingItems);
  FSettling = true;
  platform::ReadAheadNow();
  TRedirectorsModeGuard mode;
  const bool collect = CollectInfo;
  // Its destructor runs on each way out, an abort included: it ends the settling state, restores
  // CollectInfo and reports the batch's highest ticket as done.
  struct TEnd {
    TBaseInvestigate& Of;
    bool Collect;
    uint64_t Last;
    ~TEnd() {
      Of.FSettling = false;
      Of.CollectInfo = Collect;
      platform::ReadAheadDone(Last);
    }
  } end{*this, collect, 0};
  for (const TWaitingItem& w : waiting) end.Last = std::max(end.Last, w.Ticket);
  for (TWaitingItem& w : waiting) {
    // Each item is handled in the mode it was queued in; the guard above restores the caller's
    // mode at the end.
    if (GetRedirectorsMode() != w.Mode) SetRedirectorsMode(w.Mode);
    CollectInfo = w.CollectInfo;
    try {
      switch (w.Kind) {
        case TAddKind::CmdLine:
          AddCmdLineItem(w.Item);
          break;
        case TAddKind::CmdLineKept:
          AddCmdLineItemKept(w.Item);
          break;
        case TAddKind::Plain:
          AddItem(std::move(w.Item));
          break;
      }
    } catch (const EAbort&) {
      // An abort stops the whole batch, and the items not reached are dropped with the local list;
      // any other exception costs only its own item.
      throw;
    } catch (const std::exception& e) {
      // As a collector's step says what stopped it: this item is left out, the rest go on.
      AddToDebugLog(u"Item left out: " + ExceptionMessage(e));
    }
    platform::ReadAheadDone(w.Ticket);
  }
}

// During settling there is nothing to drop here: SettleItems holds the items and reports their
// tickets itself.
void TBaseInvestigate::DropWaiting() {
  if (FSettling) return;
  for (const TWaitingItem& w : FWaitingItems) platform::ReadAheadDone(w.Ticket);
  FWaitingItems.clear();
}

// Parses the item's BinFile as a command line and adds one copy of the item per file found. The
// item itself is used up: a line that yields no name adds nothing, for which AddCmdLineItemKept
// exists. True also when the item was only queued.
bool TBaseInvestigate::AddCmdLineItem(std::unique_ptr<TInvestigateItem>& AItem) {
  if (Wait(AItem, TAddKind::CmdLine)) return true;
  std::unique_ptr<TInvestigateItem> item = std::move(AItem);
  if (!item) return false;
  size_t itemChars = 0;
  // Values are cut before the parse, so the parser, the copies and the reports work with bounded
  // texts, and the cut is logged with the place it came from.
  if (const size_t cut = CutOverlongValues(*item, itemChars))
    AddToLog(u"$QVT2470 " + ItemPlace(*item) + u" (" + IntToStr(Int64(cut)) + u" $QVT2471 " +
                 IntToStr(Int64(kMaxCommandLine)) + u")",
             ltFinding);
  // The engine thread's parser; a thread without one parses without rules.
  TParserAR* parser = EngineContext().ParserAR.get();
  std::unique_ptr<TParserAR> own;
  if (!parser) {
    own = std::make_unique<TParserAR>(ShellSettings().DatabaseFolder);
    parser = own.get();
  }
  const bool result = parser->Parse(item->GetAttrAsString(u"BinFile"), true);
  const TParsedNames names = parser->ParsedNames;  // a copy: collecting facts never parses again
  // Each item of the line carries the line's values into the reports: a line long enough to
  // name hundreds of files lists as many as keep its reports within the bound.
  const size_t allowed =
      std::max<size_t>(1, kMaxReportedLineChars / std::max<size_t>(1, itemChars));
  // The more text the item carries, the fewer files are listed: if its values take a tenth of the
  // bound, ten files at most. One is allowed even when a single item exceeds the bound.
  const size_t listed = std::min(allowed, size_t(names.Count()));
  if (parser->Truncated || size_t(names.Count()) > allowed)
    AddToLog(u"$QVT2472 " + ItemPlace(*item) + u" (" + IntToStr(Int64(listed)) + u" $QVT2473)",
             ltFinding);
  for (int i = 0; size_t(i) < listed; ++i) {
    auto n = std::make_unique<TInvestigateItem>();
    n->Assign(*item);
    n->SetAttrAsString(u"BinFile", names.Strings(i));
    // Only a positive result of the parser is passed on. Otherwise CheckResult stays as it was,
    // and CollectFileInfo decides if it is absent.
    if (names.Objects(i) > 0) n->SetAttrAsInt(u"CheckResult", names.Objects(i));
    AddItem(std::move(n));
  }
  return result;
}

// Like AddCmdLineItem, but the item is not lost: when the line yields no file, it is added as it
// came.
bool TBaseInvestigate::AddCmdLineItemKept(std::unique_ptr<TInvestigateItem>& AItem) {
  if (Wait(AItem, TAddKind::CmdLineKept)) return true;
  std::unique_ptr<TInvestigateItem> item = std::move(AItem);
  if (!item) return false;
  if (!item->AttrExists(u"BinFile")) {
    AddItem(std::move(item));
    return false;
  }
  // The copy has to be made beforehand, as AddCmdLineItem takes the item over and destroys it.
  auto copy = std::make_unique<TInvestigateItem>();
  copy->Assign(*item);
  const int before = Items->Count();
  const bool result = AddCmdLineItem(item);
  // An unchanged count is the sign that no name was added; the parser's result does not tell that.
  if (Items->Count() == before) AddItem(std::move(copy));
  return result;
}

bool TBaseInvestigate::AddItem(std::unique_ptr<TInvestigateItem> AItem) {
  if (Wait(AItem, TAddKind::Plain)) return true;
  Items->Add(std::move(AItem), CollectInfo);
  return true;
}

Integer TBaseInvestigate::DeleteItem(const String&) { return INV_OP_NOT_OFFERED; }
String TBaseInvestigate::DeleteItemQuestion(const String&) { return String(); }
TBaseInvestigate::TDeleteTarget TBaseInvestigate::DeleteItemTarget(const String&) { return {}; }
// An empty target stands for nothing to delete: the item is unknown or has a blank path.
// ItemCaption recognises it by its empty Kind.
TBaseInvestigate::TDeleteTarget TBaseInvestigate::FileDeleteTarget(const String& AItemUID) const {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || Trim(item->GetAttrAsString(u"BinFile")).empty()) return {};
  const String file = item->GetAttrAsString(u"BinFile");
  return {u"$QVT2800", file, u"$QVT2803", false, file};
}
TBaseInvestigate::TDeleteTarget TBaseInvestigate::RegKeyDeleteTarget(const String& ARoot,
                                                                     const String& AKey) const {
  // With a blank key the target would name the root itself, so none is given.
  if (Trim(AKey).empty()) return {};
  return {u"$QVT2801", ARoot + u"\\" + AKey, u"$QVT2804"};
}
TBaseInvestigate::TDeleteTarget TBaseInvestigate::RegValueDeleteTarget(const String& ARoot,
                                                                       const String& AKey,
                                                                       const String& AName) const {
  if (Trim(AKey).empty()) return {};
  return {u"$QVT2802", RegValuePlace(ARoot + u"\\" + AKey, AName), u"$QVT2804"};
}
// Uses the wording of the delete target where the collector gives one, else the item's file name;
// empty for an unknown item.
String TBaseInvestigate::ItemCaption(const String& AItemUID) {
  const TDeleteTarget target = DeleteItemTarget(AItemUID);
  if (!target.Kind.empty()) return target.Kind + u" " + target.Name;
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  return item ? DisplayFileName(item->GetAttrAsString(u"BinFile")) : String();
}
// True means the deletion may go ahead: a copy is in the quarantine, or the path is blank or the
// file is gone and there is nothing to keep. The caller sets the redirector mode beforehand, so
// that AFile is the file meant.
bool TBaseInvestigate::KeepCopyBeforeDelete(const TInvestigateItem& AItem,
                                            const String& AFile) const {
  if (Trim(AFile).empty() || FileIsMissing(AFile)) return true;
  const TQuarantineResult kept =
      StoreQuarantineRecordEx(AFile, DefQRComment, u"Quarantine", AItem.GetAttrAsBool(u"Is64"));
  if (kept == TQuarantineResult::AlreadyStored) SayAlreadyStored(AFile);
  if (kept == TQuarantineResult::Stored || kept == TQuarantineResult::AlreadyStored) return true;
  // (a file the store does not take, such as one known to be clean, is not deleted either)
  AddToLog(u"$QVT6831 " + LogFileName(AFile), ltError);
  return false;
}
Integer TBaseInvestigate::DeleteItemFile(const String& AItemUID) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"BinFile:S")) return INV_OP_FAILED;
  // The path is valid only in the view the item was collected in; in the other one it could name a
  // different file.
  SetRedirectorsMode(item->GetAttrAsInt(u"Is64") == 1 ? 3 : 0);
  const String file = item->GetAttrAsString(u"BinFile");
  // The order of the conditions matters: the file is deleted only after KeepCopyBeforeDelete has
  // agreed.
  const bool deleted =
      !Trim(file).empty() && KeepCopyBeforeDelete(*item, file) && win::DeleteFileW(file.c_str());
  SetRedirectorsMode(0);
  return deleted ? INV_OP_DONE : INV_OP_FAILED;
}
Integer TBaseInvestigate::EnableItem(const String&) { return INV_OP_NOT_OFFERED; }
Integer TBaseInvestigate::DisableItem(const String&) { return INV_OP_NOT_OFFERED; }
Integer TBaseInvestigate::RestoreItem(const String&) { return INV_OP_NOT_OFFERED; }

Integer TBaseInvestigate::WebSearchByName(const String& AKeyAttrName, const String& AItemUID,
                                          Integer ASearchEngine) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->AttrExists(AKeyAttrName)) return INV_OP_FAILED;
  const String text = item->GetAttrAsString(AKeyAttrName);
  // LastDelimiter counts from 1 and gives 0 for none, so its answer is already the index of the
  // character after the delimiter: 9 for "C:\Tools\x.exe", which leaves "x.exe". Without a
  // delimiter the whole text is used.
  const String name = text.substr(size_t(LastDelimiter(u"\\:", text)));
  if (name.empty()) return INV_OP_FAILED;
  switch (ASearchEngine) {
    case 1:
      OpenWebSearch1(name);
      break;
    case 2:
      OpenWebSearch2(name);
      break;
    case 3:
      OpenWebSearch3(name);
      break;
    default:
      break;
  }
  return INV_OP_DONE;
}

Integer TBaseInvestigate::WebRVWShowReport(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->AttrExists(u"MD5")) return INV_OP_FAILED;
  const String md5 = item->GetAttrAsString(u"MD5");
  if (!md5.empty()) WebRVWShowReportByMD5(md5);
  return INV_OP_DONE;
}

bool TBaseInvestigate::ItemAvailableOp(const String&) { return false; }
bool TBaseInvestigate::DeleteByBinaryName(const String&) { return false; }
bool TBaseInvestigate::CreateHTMLReport(TStrings&, bool) { return false; }
bool TBaseInvestigate::CreateXMLReport(TStrings&, bool) { return false; }

Integer TBaseInvestigate::QurantineItem(const String& AItemUID, const String& AQRComment) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->AttrExists(u"BinFile")) return INV_OP_FAILED;
  // An empty comment is replaced by the collector's default one.
  const String comment = AQRComment.empty() ? DefQRComment : AQRComment;
  CopyToInfected(item->GetAttrAsString(u"BinFile"), comment, u"Quarantine");
  return INV_OP_DONE;
}

bool TBaseInvestigate::AddAllToQurantine(const String& AQRComment) {
  const String comment = AQRComment.empty() ? DefQRComment : AQRComment;
  for (int i = 0; i < Items->Count(); ++i)
    CopyToInfected(Items->Items(i)->GetAttrAsString(u"BinFile"), comment, u"Quarantine");
  return true;
}

// An item without CheckResult reads as -1 and so does not count as good.
Integer TBaseInvestigate::GoodFilesCount() const {
  Integer n = 0;
  for (int i = 0; i < Items->Count(); ++i)
    if (Items->Items(i)->GetAttrAsInt(u"CheckResult") == 0) ++n;
  return n;
}

// Writes one element with an ITEM line per item. The good files are counted over the whole list,
// so the count also tells how many items AHideGoodFiles left out.
void TBaseInvestigate::WriteXMLSection(
    TStrings& ALines, bool AHideGoodFiles, const String& AElement, bool AWithCount,
    bool AWithFileInfo,
    const std::function<void(const TInvestigateItem&, String&)>& AItemPieces) const {
  if (AWithCount)
    ALines.Add(u" <" + AElement + u" GoodFilesCount=\"" + IntToStr(GoodFilesCount()) + u"\">");
  else
    ALines.Add(u" <" + AElement + u">");
  for (int i = 0; i < Items->Count(); ++i) {
    const TInvestigateItem& item = *Items->Items(i);
    if (AHideGoodFiles && item.GetAttrAsInt(u"CheckResult") == 0) continue;
    // AItemPieces gets the file facts already in the text and appends its own pieces; it must add
    // the separating blank itself, as the Append methods do.
    String text = AWithFileInfo ? item.GenerateXMLFileInfo() : String();
    if (AItemPieces) AItemPieces(item, text);
    ALines.Add(u"  <ITEM " + text + u" />");
  }
  ALines.Add(u" </" + AElement + u">");
}

// Rows and cells are left without closing tags, so AItemCells has to supply cells only. An empty
// ARowColor colours each row by its CheckResult.
void TBaseInvestigate::WriteHTMLTable(
    TStrings& ALines, bool AHideGoodFiles, const std::vector<String>& AHeadings,
    const std::function<void(const TInvestigateItem&, String&)>& AItemCells,
    const String& ARowColor, bool AWithSummary) const {
  ALines.Add(u"<TABLE " + HTMLTableAttrs + u">");
  ALines.Add(u"<TR " + HTMLHeaderRowColor + u">");
  for (const String& h : AHeadings) AddHTMLHeaderCell(ALines, h);
  for (int i = 0; i < Items->Count(); ++i) {
    const TInvestigateItem& item = *Items->Items(i);
    if (AHideGoodFiles && item.GetAttrAsInt(u"CheckResult") == 0) continue;
    String colour;
    if (ARowColor.empty())
      AppendCheckResultColor(item.GetAttrAsInt(u"CheckResult"), colour);
    else
      colour = u"bgColor=" + ARowColor;
    String cells;
    if (AItemCells) AItemCells(item, cells);
    ALines.Add(u"<TR " + colour + u">" + cells);
  }
  // The totals cover the whole list, hidden good files included, and can exceed the number of rows
  // shown.
  if (AWithSummary)
    ALines.Add(u"<TR bgColor=" + HTMLTotalRowColor + u"><TD colspan=" +
               IntToStr(int(AHeadings.size())) + u"> $QVT0541 - " + IntToStr(Items->Count()) +
               u", $QVT0586 - " + IntToStr(GoodFilesCount()));
  ALines.Add(u"</TABLE>");
  // Headings and cells may hold $ text marks. They are replaced here at the end, in the whole of
  // ALines and not just in this table's lines.
  TranslateStrings(&ALines);
}

String TBaseInvestigate::HTMLFileCell(const TInvestigateItem& AItem, Byte ALinkFlags) {
  String info, links;
  MakeItemFileInfoHTML(AItem, info);
  MakeItemScriptLinks(&AItem, ALinkFlags, links);
  // Only the path is escaped; the info and links are finished HTML and would be spoilt by it.
  return u"<TD>" + EscapeHTMLData(AItem.GetAttrAsString(u"BinFile")) + info + links;
}

// A registry value with an empty name is the key's default value and gets a wording of its own
// instead of empty quotes.
String RegValuePlace(const String& AKeyPath, const String& AName) {
  const String value = AName.empty() ? String(u"$QVT6833") : u"$QVT6832 \"" + AName + u"\"";
  return EscapeControlChars(AKeyPath + u", " + value);
}

// The old mode is saved before the switch, and the destructor puts it back even when an exception
// leaves the scope. Guards may be nested.
TItemViewGuard::TItemViewGuard(const TInvestigateItem& AItem) : FSaved(GetRedirectorsMode()) {
  SetRedirectorsMode(AItem.GetAttrAsBool(u"Is64") ? 3 : 0);
}

TItemViewGuard::~TItemViewGuard() { SetRedirectorsMode(FSaved); }
