#pragma once
// The detected-objects list: the files that a scan, a rootkit or keylogger search or a system
// check flagged, shared by the detected-objects view, the system-check report and the scripts.

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_set>
#include <vector>

#include "rtl/RtlTypes.h"

// A text that entries share, read as a String: the entries of one virus name hold the name once,
// however many files it was found in.
class TSharedText {
 public:
  TSharedText() = default;
  TSharedText(String AText) : FText(std::make_shared<const String>(std::move(AText))) {}
  explicit TSharedText(std::shared_ptr<const String> AText) : FText(std::move(AText)) {}
  const String& str() const { return FText ? *FText : Empty(); }
  operator const String&() const { return str(); }
  friend bool operator==(const TSharedText& a, const String& b) { return a.str() == b; }
  friend bool operator==(const TSharedText& a, const char16_t* b) { return a.str() == b; }

 private:
  static const String& Empty();
  std::shared_ptr<const String> FText;
};

struct TVirusRec {
  String FileName;      // as the finder gave it
  TSharedText Descr;    // translated when added
  Integer VirType = 0;  // 1 virus, 2 suspicious, 3 heuristic, 4 rootkit search, 5 keylogger
  Integer Script = -1;  // cure script number, -1 none
  bool Is64 = false;
  bool Checked = false;
  String Is64txt() const { return Is64 ? u"x64" : u"x32"; }
};

class TVirFileList {
 public:
  TVirFileList() = default;
  virtual ~TVirFileList() = default;

  // Sets ChangeFlg; ignores a blank name and a duplicate (same VirType, same name exactly). The
  // duplicate check goes through an index of the entries, so adding costs the same at any size.
  void AddVir(const String& AFileName, const String& ADescr, Integer AVirType, Integer AScript);
  void DeleteVir(Integer AIndex);  // 0-based; outside the list nothing happens
  void Clear();
  // 0 file name, 1 description (both without case), 2 kind; other columns keep the order.
  void SortData(Integer ACol);
  // "FileName;VirType;Descr" lines (CR LF) in the log text encoding, fields neither quoted nor
  // escaped; a line break inside a field becomes a blank. The name is shown as the log shows it
  // (DisplayFileName: on this computer its own path). False on any failure.
  // AError (when given): the system's error when the file could not be written.
  bool SaveAsCSV(const String& AFileName, uint32_t* AError = nullptr);

  Integer VirFileCount() const { return Integer(VirFileList.size()); }
  // The index of the entry of that kind and file, by the same rule as the duplicate check; -1
  // when the list holds none.
  Integer IndexOf(Integer AVirType, const String& AFileName) const;

  // A deque: the list grows without moving its entries (no second copy of a long list while it
  // grows), and an entry stays where it is while others are added.
  std::deque<TVirusRec> VirFileList;
  bool ChangeFlg = false;

 private:
  static uint64_t Key(Integer AVirType, const String& AFileName);
  // The index of the entry of that kind and file (-1 when the list holds none): on a Windows
  // machine names that differ only in case are one file; on this computer they are two.
  Integer Find(uint64_t AKey, Integer AVirType, const String& AFileName) const;
  // The place of every entry by a hash of its kind and name (the names are not held twice): an
  // open table of slots, each the upper half of an entry's hash and its place plus one (0: free),
  // at most three quarters full; eight bytes a slot, no allocation per entry. The list is public:
  // when its length differs from what the index covers, the index is built again from it, and an
  // entry that is not where the index says is looked for in the whole list.
  struct TIndexSlot {
    uint32_t Hash = 0;
    uint32_t Place = 0;
  };
  std::vector<TIndexSlot> FIndex;
  size_t FIndexed = 0;
  // The descriptions given so far, each held once and shared by its entries.
  struct TTextHash {
    using is_transparent = void;
    size_t operator()(const std::shared_ptr<const String>& p) const { return (*this)(*p); }
    size_t operator()(const String& s) const { return std::hash<String>{}(s); }
  };
  struct TTextEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return Text(a) == Text(b);
    }
    static const String& Text(const String& s) { return s; }
    static const String& Text(const std::shared_ptr<const String>& p) { return *p; }
  };
  std::unordered_set<std::shared_ptr<const String>, TTextHash, TTextEqual> FTexts;
  TSharedText SharedText(String AText);
  void IndexEntry(uint64_t AKey, size_t APlace);
  void RebuildIndex();
};
