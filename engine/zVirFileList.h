#pragma once
// The detected-objects list: the files that a scan, a rootkit or keylogger search or a system
// check flagged, shared by the detected-objects view, the system-check report and the scripts.

#include <unordered_set>
#include <vector>

#include "rtl/RtlTypes.h"

struct TVirusRec {
  String FileName;  // as the finder gave it
  String Descr;     // translated when added
  bool Is64 = false;
  String Is64txt;       // "x64" or "x32"
  Integer VirType = 0;  // 1 virus, 2 suspicious, 3 heuristic, 4 rootkit search, 5 keylogger
  Integer Script = -1;  // cure script number, -1 none
  bool Checked = false;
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
  bool SaveAsCSV(const String& AFileName);

  Integer VirFileCount() const { return Integer(VirFileList.size()); }

  std::vector<TVirusRec> VirFileList;
  bool ChangeFlg = false;

 private:
  static String Key(Integer AVirType, const String& AFileName);
  // The kind and name of every entry. The list is public: when its length differs from what the
  // index covers, the index is built again from it.
  std::unordered_set<String> FIndex;
  size_t FIndexed = 0;
};
