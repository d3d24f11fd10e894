/*
 * Loads the reference lists of the keylogger and rootkit searches from record files into memory
 * and answers look-ups by name. Each loader opens its file with a check, reads the records through
 * a callback that normalises the names, and reports a file whose records do not all arrive.
 * Look-ups walk the loaded lists, so a load has to come first.
 */
#include "engine/zKeyloggerRootkitDB.h"

#include "core/zDBContainer.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

int TSysDLLList::IndexOf(const String& AName) const {
  for (size_t i = 0; i < Items.size(); ++i)
    if (AnsiSameText(Items[i].Name, AName)) return int(i);
  return -1;
}

// ---- TKeyloggerBase ----

TKeyloggerBase::TKeyloggerBase(const String& ADatabasePath) : FDatabasePath(ADatabasePath) {}

bool TKeyloggerBase::LoadBinDatabase() {
  // Emptied before the load, so a failed load leaves no entry of an earlier one.
  SysDLL.Clear();
  return LoadDatabaseGuarded(
      [&] { return LoadBinDatabaseFile(FDatabasePath + u"keylogger.qvt", true); });
}

bool TKeyloggerBase::LoadBinDatabaseFile(const String& AFileName, bool) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_GENERAL, [&](const String& e) { AddError(e); }))
    return false;
  const bool whole = db.ReadRecords(db.Header.RecCount, SysDLL.Items, [&](TSysDLLEntry& e) {
    uint16_t value = 0;
    if (!db.ReadText8(e.Name) || !db.ReadU16(value)) return false;
    e.Name = Trim(e.Name);
    e.Value = value;
    return true;
  });
  if (!whole) AddError(DBErrorDamaged(AFileName));
  return whole;
}

// ---- TRootkitBase ----

TRootkitBase::TRootkitBase(const String& ADatabasePath) : FDatabasePath(ADatabasePath) {}

bool TRootkitBase::LoadBinDatabase() {
  CheckedDLLs.clear();
  Setup.clear();
  bool ok = false;
  for (const char16_t* name : {u"rootkit.qvt", u"rk.qvt", u"checkrk.qvt"}) {
    const size_t dlls = CheckedDLLs.size(), params = Setup.size();
    ok = LoadDatabaseGuarded([&] { return LoadBinDatabaseFile(FDatabasePath + name, true); });
    if (ok) break;
    // Both lists were emptied above, so this cuts them back to size 0: 3 libraries read from a
    // damaged first file are gone before the second is tried.
    CheckedDLLs.resize(dlls);
    Setup.resize(params);
  }
  return ok;
}

bool TRootkitBase::LoadBinDatabaseFile(const String& AFileName, bool) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_GENERAL, [&](const String& e) { AddError(e); }))
    return false;
  const bool whole = db.ReadRecords(db.Header.RecCount, CheckedDLLs, [&](TRootkitDLLSetup& d) {
    for (String* s : {&d.DllName, &d.CheckFunct, &d.NoCheckFunct, &d.NoCureFunct, &d.DescrFunct}) {
      if (!db.ReadText16(*s)) return false;
      *s = Trim(*s);
    }
    return true;
  }) && db.ReadRecords(db.Header.SecondCount, Setup, [&](TRootkitSetup& p) {
    if (!db.ReadText16(p.ParamName) || !db.ReadText16(p.ParamVal)) return false;
    // Upper case on both sides lets GetParam compare with ==; the value is stored as it was read.
    p.ParamName = AnsiUpperCase(Trim(p.ParamName));
    return true;
  });
  if (!whole) AddError(DBErrorDamaged(AFileName));
  return whole;
}

// A missing parameter and one stored with an empty value give the same answer.
String TRootkitBase::GetParam(const String& AName) const {
  const String name = AnsiUpperCase(Trim(AName));
  for (const auto& p : Setup)
    if (p.ParamName == name) return p.ParamVal;
  return String();
}

// ---- TOfficeMacroBase ----

TOfficeMacroBase::TOfficeMacroBase(const String&) {}
