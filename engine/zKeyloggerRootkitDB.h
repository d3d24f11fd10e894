#pragma once
// Reference data of the keylogger and rootkit searches: TKeyloggerBase ("keylogger.qvt": known
// system libraries with a 16-bit value each), TRootkitBase ("rootkit.qvt", else "rk.qvt", else
// "checkrk.qvt": libraries whose exports the rootkit search checks, and named parameters) and
// TOfficeMacroBase, the place of an office-macro check that loads nothing. Load errors are silent.

#include <vector>

#include "rtl/RtlTypes.h"

struct TSysDLLEntry {
  String Name;  // trimmed
  Word Value = 0;
};

// The libraries of the keylogger database; duplicates are kept, look-ups ignore case.
class TSysDLLList {
 public:
  int Count() const { return int(Items.size()); }
  const String& Strings(int i) const { return Items[size_t(i)].Name; }
  Word Objects(int i) const { return Items[size_t(i)].Value; }
  int IndexOf(const String& AName) const;  // the first entry of the name, -1 when none
  void Clear() { Items.clear(); }
  std::vector<TSysDLLEntry> Items;
};

class TKeyloggerBase {
 public:
  explicit TKeyloggerBase(const String& ADatabasePath);
  // Empties SysDLL and loads the folder + "keylogger.qvt".
  bool LoadBinDatabase();
  // Appends the records in file order; a body that ends early answers false, the entries read
  // before it stay.
  bool LoadBinDatabaseFile(const String& AFileName, bool AMainBase);
  void AddError(const String&) {}

  TSysDLLList SysDLL;

 private:
  String FDatabasePath;
};

struct TRootkitDLLSetup {
  String DllName;
  String CheckFunct;
  String NoCheckFunct;
  String NoCureFunct;
  String DescrFunct;
};

struct TRootkitSetup {
  String ParamName;  // upper case
  String ParamVal;
};

class TRootkitBase {
 public:
  explicit TRootkitBase(const String& ADatabasePath);
  // Empties both lists, then tries "rootkit.qvt", "rk.qvt" and "checkrk.qvt" until one loads; the
  // result of the last file tried. What a file that failed part-way appended is removed before the
  // next file is tried.
  bool LoadBinDatabase();
  // Library records (header record count), then parameter records (header second count).
  bool LoadBinDatabaseFile(const String& AFileName, bool AMainBase);
  // The value of the first parameter of the name (upper-cased and trimmed); empty when none.
  String GetParam(const String& AName) const;
  void AddError(const String&) {}

  std::vector<TRootkitDLLSetup> CheckedDLLs;
  std::vector<TRootkitSetup> Setup;

 private:
  String FDatabasePath;
};

struct TMacroDescr {
  String Name;
  Integer Rel = 0;
};

class TOfficeMacros {
 public:
  std::vector<TMacroDescr> MacrosList;  // empty
};

class TOfficeMacroBase {
 public:
  explicit TOfficeMacroBase(const String& ADatabasePath);
  // Reads no file; true.
  bool LoadBinDatabase() { return true; }

  TOfficeMacros OfficeMacros;

 private:
  String FDatabasePath;  // not used
};
