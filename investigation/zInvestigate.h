#pragma once
// The collector model: items (a unique UID and an open bag of named attributes), the owning item
// list, the attribute rule string that item operations check before acting, the file facts of the
// file an item names, and TBaseInvestigate, the base class of every collector of autostart and
// extension points (item operations by UID, the command line split into one item per file,
// quarantine, web look-ups and the shape of every collector's XML section).

#include <functional>
#include <memory>
#include <vector>

#include "platform/WinTypes.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"
#include "rtl/Variants.h"

class TRegistry;

// An index outside a list.
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

// One named value. The name is upper-cased (ASCII letters only) and trimmed.
class TAttrName;

class TItemAttribute {
 public:
  TItemAttribute(StringView AName, const Variant& AValue);
  TItemAttribute(const TAttrName& AName, const Variant& AValue);
  // Another value under the name of AOf.
  TItemAttribute(const TItemAttribute& AOf, const Variant& AValue);
  // The key of the name (ItemAttrKey's form), held once for the process however many items have
  // the attribute.
  const String& AttrName;
  Variant AttrValue;
};

// The name form attributes are stored and looked up under.
String ItemAttrKey(const String& AName);

// An attribute's name as an item looks it up: the name trimmed (characters up to a blank at
// either end) and the hash of its key (its ASCII letters upper-cased), made once: by the compiler
// for a name written in the code, so that reading an attribute hashes nothing.
class TAttrName {
 public:
  template <size_t N>
  consteval TAttrName(const char16_t (&AName)[N]) : TAttrName(StringView(AName, N - 1), 0) {}
  TAttrName(StringView AName) : TAttrName(AName, 0) {}
  TAttrName(const String& AName) : TAttrName(StringView(AName), 0) {}
  StringView Text() const { return FText; }
  uint32_t Hash() const { return FHash; }

 private:
  constexpr TAttrName(StringView AName, int) : FText(Trimmed(AName)), FHash(KeyHash(FText)) {}
  static constexpr StringView Trimmed(StringView AName) {
    size_t b = 0, e = AName.size();
    while (b < e && AName[b] <= u' ') ++b;
    while (e > b && AName[e - 1] <= u' ') --e;
    return AName.substr(b, e - b);
  }
  static constexpr uint32_t KeyHash(StringView ATrimmed) {
    uint32_t h = 2166136261u;
    for (char16_t c : ATrimmed) {
      if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
      h = (h ^ c) * 16777619u;
    }
    return h;
  }
  StringView FText;
  uint32_t FHash;
};

// One found object.
class TInvestigateItem {
 public:
  TInvestigateItem();  // empty attribute list, a new UID
  virtual ~TInvestigateItem();
  TInvestigateItem(const TInvestigateItem&) = delete;
  TInvestigateItem& operator=(const TInvestigateItem&) = delete;

  // A new GUID in its braced upper-case text form; never changes, never copied.
  const String UID;

  void Clear();  // frees every attribute; UID stays
  bool AttrExists(const TAttrName& AName) const;
  // A copy of the stored value; Empty for a missing name (callers test AttrExists first).
  Variant GetAttr(const TAttrName& Index) const;
  // An existing name keeps its place and stored name; a new one is appended.
  void SetAttr(const TAttrName& Index, const Variant& Value);

  Integer GetAttrAsInt(const TAttrName& Index) const;         // -1 when missing or not a number
  Cardinal GetAttrAsDword(const TAttrName& Index) const;      // 0 when missing; raises EVariantError
  String GetAttrAsString(const TAttrName& Index) const;       // empty when missing
  bool GetAttrAsBool(const TAttrName& Index) const;           // value > 0; false when missing
  TDateTime GetAttrAsDateTime(const TAttrName& Index) const;  // date text parsed; 0 when not
  void SetAttrAsInt(const TAttrName& Index, Integer Value);
  void SetAttrAsDword(const TAttrName& Index, Cardinal Value);
  void SetAttrAsString(const TAttrName& Index, const String& Value);
  void SetAttrAsBool(const TAttrName& Index, bool Value);           // byte 1 or 0
  void SetAttrAsDateTime(const TAttrName& Index, TDateTime Value);  // "DD.MM.YYYY HH:NN:SS"

  // Clear, then a copy of every attribute of AItem in its order; the own UID stays. The values
  // are shared, not copied (a later SetAttr on either item replaces its own value only), so the
  // items a command line is split into cost no more than the line once.
  void Assign(const TInvestigateItem& AItem);
  // A rule string such as "Enabled:N, RegRoot:S, RegKey:S": true when every named attribute
  // exists; false for an empty rule text.
  bool Validate(const String& ARules) const;
  // AXMLName="XMLStr(text)"; empty when the attribute is missing or blank.
  String AttrAsXMLValue(const TAttrName& AAttrName, StringView AXMLName) const;
  String AttrAsXMLValue(const TAttrName& AAttrName) const;
  // AttrAsXMLValue appended to AText as AppendWithBlank appends a piece, made in AText itself.
  void AppendAttrAsXMLValue(String& AText, const TAttrName& AAttrName, StringView AXMLName) const;
  void AppendAttrAsXMLValue(String& AText, const TAttrName& AAttrName) const;
  // The file-facts part of an XML item line; empty without BinFile.
  String GenerateXMLFileInfo() const;
  // Fills the file-facts attributes of the BinFile file; never raises; the answer is false.
  bool CollectFileInfo();

  // The attributes in their order (for readers that list them all).
  int AttrCount() const { return int(FAttr.size()); }
  const TItemAttribute& Attr(int AIndex) const;  // ERangeError outside 0..AttrCount-1

 private:
  // The attribute stored under the name's key, found without making the key; its place in FAttr
  // (-1 when missing).
  const TItemAttribute* Find(const TAttrName& AName) const;
  int IndexOf(const TAttrName& AName) const;
  void AddToIndex(size_t APlace);
  void Reindex();
  std::vector<std::shared_ptr<const TItemAttribute>> FAttr;
  // A hash of each attribute's key, and the key itself, in FAttr's order: a lookup compares the
  // keys it matches only, without reaching for the attributes.
  std::vector<uint32_t> FKeyHashes;
  std::vector<const String*> FKeys;
  // An open-addressed index of the hashes (place + 1, 0 for a free slot; a power of two at least
  // twice the attributes): a lookup looks at the one or two attributes of its slots.
  std::vector<uint8_t> FSlots;
};

// The owning list of items.
class TInvestigateItems {
 public:
  TInvestigateItems();
  virtual ~TInvestigateItems();
  TInvestigateItems(const TInvestigateItems&) = delete;
  TInvestigateItems& operator=(const TInvestigateItems&) = delete;

  // Items that an owner holds back (TBaseInvestigate::DeferItems): added before the list is
  // looked at, dropped by Clear.
  class TWaiting {
   public:
    virtual void SettleWaiting() = 0;
    virtual void DropWaiting() = 0;

   protected:
    ~TWaiting() = default;
  };
  void SetWaiting(TWaiting* AWaiting) { FWaiting = AWaiting; }

  void Clear();
  // A null item is ignored; with ACollectInfo the file facts are collected first.
  void Add(std::unique_ptr<TInvestigateItem> ANewItem, bool ACollectInfo);
  int Count() const {
    Look();
    return int(FItems.size());
  }
  // ERangeError "TInvestigateItems index < 0" / "TInvestigateItems index > Count".
  TInvestigateItem* Items(int Index) const;
  TInvestigateItem* GetItemByUID(const String& AItemUID) const;  // exact; null when absent
  bool ValidateIndex(int AIndx) const;
  bool ExchangeItems(int AIndxA, int AIndxB);  // always false
  // Quicksort by the text of AField (ordinal); false when fewer than two items.
  bool Sort(const String& AField, bool ADesc);

 private:
  void QuickSort(int L, int R, const String& AField, bool ADesc);
  void Look() const {
    if (FWaiting) FWaiting->SettleWaiting();
  }
  std::vector<std::unique_ptr<TInvestigateItem>> FItems;
  TWaiting* FWaiting = nullptr;
};

// Appends APiece to AText with one blank between, unless the piece is blank; the piece is
// appended untrimmed.
void AppendWithBlank(String& AText, const String& APiece);

// True when AName names the file ABinFile: the whole path, or its last components (a bare name,
// or a name with part of its folder), without regard to case; never a part of a component, so
// "svchost.exe" does not name "C:\x\notsvchost.exe". An empty name names nothing.
bool SameBinaryName(const String& ABinFile, const String& AName);

// The identity of the key AKey that AReg has open (AReg's root is ARoot): its native name,
// upper-cased, so that two paths Windows takes for one key compare equal (a key both registry
// views share, HKEY_CURRENT_USER and its HKEY_USERS name, spellings that differ in case or by a
// trailing "\"). Without the native key query: the root's name, the path and the view.
String RegKeyIdentity(TRegistry& AReg, win::HKEY ARoot, const String& AKey);
// The identity of AKey opened read-only in the 64-bit view (A64) or the 32-bit view; empty when
// it does not open there.
String RegKeyIdentityInView(win::HKEY ARoot, const String& AKey, bool A64);
inline String RegKeyIdentity64(win::HKEY ARoot, const String& AKey) {
  return RegKeyIdentityInView(ARoot, AKey, true);
}

// The longest command line Windows runs (characters); a longer value is cut to it.
constexpr size_t kMaxCommandLine = 32767;
// The characters of one command line's items together (their text values as the reports copy
// them) beyond which its further files are not listed.
constexpr size_t kMaxReportedLineChars = 262144;

// Item operation results.
constexpr Integer INV_OP_DONE = 0;
constexpr Integer INV_OP_FAILED = 1;
constexpr Integer INV_OP_NOT_OFFERED = 2;

// The base of every collector.
class TBaseInvestigate : private TInvestigateItems::TWaiting {
 public:
  TBaseInvestigate();
  virtual ~TBaseInvestigate();
  TBaseInvestigate(const TBaseInvestigate&) = delete;
  TBaseInvestigate& operator=(const TBaseInvestigate&) = delete;

  std::unique_ptr<TInvestigateItems> Items;
  String DefQRComment;      // the default quarantine comment; each Refresh sets its own
  bool CollectInfo = true;  // items added through AddItem get their file facts
  // Set by a Refresh that found the examined machine without what it lists (message keys): why
  // its list is empty, as its window says; empty where the machine has it.
  String NotAvailable;

  // Splits the BinFile command line of AItem into one item per file through the calling
  // thread's command-line parser; AItem is freed and set to null; the parser's answer. A text
  // value longer than any command line (kMaxCommandLine) is cut to that length, and a line of the
  // log says so; the files of one line make at most as many items as keep the line's text
  // copied into the reports within kMaxReportedLineChars (one at least), the rest said in the log.
  // So what a collector keeps and reports grows with what it read, never with its square.
  virtual bool AddCmdLineItem(std::unique_ptr<TInvestigateItem>& AItem);
  // AddCmdLineItem for registrations that must not vanish: when the command line names no file
  // the parser accepts (a class without a registered server, an image path that names nothing),
  // the item is added as it is, with its BinFile text (empty when it had none). AItem is freed
  // and set to null; the parser's answer (false when nothing was parsed).
  bool AddCmdLineItemKept(std::unique_ptr<TInvestigateItem>& AItem);
  virtual bool AddItem(std::unique_ptr<TInvestigateItem> AItem);
  // A report's run over a volume on a FUSE mount, where each file asked is a round trip to the
  // mount's daemon, defers what its collectors add (ADefer, where the file read-ahead can help:
  // platform/FileReadAhead.h): AddCmdLineItem, AddCmdLineItemKept and AddItem keep their items,
  // in their order and with the views and options they were given in, until the list is next
  // looked at or SettleItems is called, and each command line's folders are offered to the
  // read-ahead meanwhile, whose helper opens the files there while the collector reads on.
  // Without it (and off) each item is added at once. Off settles what waits.
  void DeferItems(bool ADefer);
  void SettleItems();
  virtual bool Refresh() = 0;
  virtual Integer DeleteItem(const String& AItemUID);
  // The question the list window asks before DeleteItem (message keys allowed); empty: the
  // window asks about DeleteItemTarget.
  virtual String DeleteItemQuestion(const String& AItemUID);
  // What DeleteItem of the item removes, for the list window's question and its log line:
  // Kind, a message text (the file, the registry key, the registry value, the scheduled task,
  // the autostart entry); Name, what it is; Stays, a message text of what is left (the file of
  // a registration, the registration of a file), empty when nothing is. An empty Kind: the
  // collector deletes nothing, or names nothing here. LogsItself: the collector's DeleteItem
  // writes its own log line of what went. File: the file DeleteItem removes (a copy of it goes to
  // the quarantine first), empty when it removes none.
  struct TDeleteTarget {
    String Kind, Name, Stays;
    bool LogsItself = false;
    String File = String();
  };
  virtual TDeleteTarget DeleteItemTarget(const String& AItemUID);
  // What the item is, as the log line of its Enable or Disable names it (message keys allowed):
  // what its Delete names (DeleteItemTarget), else its file.
  virtual String ItemCaption(const String& AItemUID);
  virtual Integer EnableItem(const String& AItemUID);
  virtual Integer DisableItem(const String& AItemUID);
  virtual Integer RestoreItem(const String& AItemUID);
  // Engine 1, 2 or 3: a web search for the file name of the attribute's text.
  virtual Integer WebSearchByName(const String& AKeyAttrName, const String& AItemUID,
                                  Integer ASearchEngine);
  virtual Integer WebRVWShowReport(const String& AItemUID);
  virtual bool ItemAvailableOp(const String& AItemUID);
  virtual bool DeleteByBinaryName(const String& ABinaryName);
  virtual bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles);
  virtual bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles);
  // Copies the item's file into the "Quarantine" store (comment: AQRComment, else DefQRComment).
  virtual Integer QurantineItem(const String& AItemUID, const String& AQRComment);
  virtual bool AddAllToQurantine(const String& AQRComment);

 protected:
  // The number of items whose CheckResult reads 0.
  Integer GoodFilesCount() const;
  // The XML section every collector writes: the opening line (with GoodFilesCount when
  // AWithCount), one "  <ITEM ... />" line per item (known-good ones skipped with
  // AHideGoodFiles) made of the file facts (when AWithFileInfo) and the collector's pieces,
  // and the closing line.
  void WriteXMLSection(
      TStrings& ALines, bool AHideGoodFiles, const String& AElement, bool AWithCount,
      bool AWithFileInfo,
      const std::function<void(const TInvestigateItem&, String&)>& AItemPieces) const;
  // The HTML table every collector writes: "<TABLE ...>", the header row with one header cell
  // per heading (message keys), one "<TR bgColor=...>" line per item (known-good ones skipped
  // with AHideGoodFiles) followed by the cells AItemCells appends (each opened with "<TD>"), the
  // count row spanning all columns (when AWithSummary), "</TABLE>"; then every line of ALines is
  // translated. The row colour follows the item's CheckResult, or is ARowColor when that is not
  // empty (tables without a check result).
  void WriteHTMLTable(TStrings& ALines, bool AHideGoodFiles, const std::vector<String>& AHeadings,
                      const std::function<void(const TInvestigateItem&, String&)>& AItemCells,
                      const String& ARowColor = String(), bool AWithSummary = true) const;
  // The delete of the collectors whose items are files (services, kernel objects): the file the
  // item's BinFile names, in the view the item was collected in (3 for Is64, else 0), the
  // native view set afterwards, once a copy of it is in the quarantine (KeepCopyBeforeDelete);
  // INV_OP_DONE when the file was deleted, else INV_OP_FAILED.
  Integer DeleteItemFile(const String& AItemUID);
  // Nothing is deleted that was not first copied: keeps a copy of AFile, which an item operation
  // is about to delete, in the "Quarantine" store (comment DefQRComment), read in the current file
  // view and recorded for the item's view (Is64). True when the store holds a copy (made now or
  // earlier today) or nothing is there to lose; otherwise a line names the file, which must then
  // stay.
  bool KeepCopyBeforeDelete(const TInvestigateItem& AItem, const String& AFile) const;
  // The file cell of the collectors of files: "<TD>" + the escaped BinFile text + the item's
  // file-facts line + its cure-script links by ALinkFlags (bits of zHTMLTemplate.h).
  static String HTMLFileCell(const TInvestigateItem& AItem, Byte ALinkFlags);
  // The targets of the usual deletes: the item's BinFile, whose registration stays; a registry
  // key (ARoot + "\" + AKey) or a value (AName in that key), whose file stays.
  TDeleteTarget FileDeleteTarget(const String& AItemUID) const;
  TDeleteTarget RegKeyDeleteTarget(const String& ARoot, const String& AKey) const;
  TDeleteTarget RegValueDeleteTarget(const String& ARoot, const String& AKey,
                                     const String& AName) const;

 private:
  enum class TAddKind : uint8_t { CmdLine, CmdLineKept, Plain };
  struct TWaitingItem {
    std::unique_ptr<TInvestigateItem> Item;
    TAddKind Kind;
    uint8_t Mode;      // the redirectors mode it was given in
    bool CollectInfo;  // CollectInfo then
    uint64_t Ticket;   // its read-ahead's last ticket (0: none)
  };
  // Keeps AItem back while deferring (true), else false.
  bool Wait(std::unique_ptr<TInvestigateItem>& AItem, TAddKind AKind);
  void SettleWaiting() override { SettleItems(); }
  void DropWaiting() override;
  std::vector<TWaitingItem> FWaitingItems;
  bool FDeferring = false, FSettling = false;
};

// A registry value as the log lines and the questions name it: the key's full path, then the
// value ("HKEY_LOCAL_MACHINE\Software\...\Run, value "Evil""; the unnamed value as the default
// one), control characters escaped.
String RegValuePlace(const String& AKeyPath, const String& AName);

// Switches the redirectors mode to the view an item was collected in (3 for Is64, else 0) and
// puts the mode it found back when it goes out of scope: the item operations of the collectors
// that make a 64-bit pass act in the view of the item.
class TItemViewGuard {
 public:
  explicit TItemViewGuard(const TInvestigateItem& AItem);
  ~TItemViewGuard();
  TItemViewGuard(const TItemViewGuard&) = delete;
  TItemViewGuard& operator=(const TItemViewGuard&) = delete;

 private:
  uint8_t FSaved;
};
