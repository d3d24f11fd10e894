#include "engine/zKeyloggerRootkitDB.h"

#include "core/zDBContainer.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

bool ReadText8(TQVTDBFile& db, String& out) {
  uint8_t len = 0;
  std::string bytes;
  if (!db.ReadU8(len) || !db.ReadBytes(len, bytes)) return false;
  out = AnsiToString(bytes);
  return true;
}

bool ReadText16(TQVTDBFile& db, String& out) {
  uint16_t len = 0;
  std::string bytes;
  if (!db.ReadU16(len) || !db.ReadBytes(len, bytes)) return false;
  out = AnsiToString(bytes);
  return true;
}

}  // namespace

int TSysDLLList::IndexOf(const String& AName) const {
  for (size_t i = 0; i < Items.size(); ++i)
    if (AnsiSameText(Items[i].Name, AName)) return int(i);
  return -1;
}

// ---- TKeyloggerBase ----

TKeyloggerBase::TKeyloggerBase(const String& ADatabasePath) : FDatabasePath(ADatabasePath) {}

bool TKeyloggerBase::LoadBinDatabase() {
  SysDLL.Clear();
  try {
    return LoadBinDatabaseFile(FDatabasePath + u"keylogger.qvt", true);
  } catch (...) {
    return false;
  }
}

bool TKeyloggerBase::LoadBinDatabaseFile(const String& AFileName, bool) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_GENERAL, [&](const String& e) { AddError(e); }))
    return false;
  for (int32_t i = 0; i < db.Header.RecCount; ++i) {
    TSysDLLEntry e;
    uint16_t value = 0;
    if (!ReadText8(db, e.Name) || !db.ReadU16(value)) return false;
    e.Name = Trim(e.Name);
    e.Value = value;
    SysDLL.Items.push_back(std::move(e));
  }
  return true;
}

// ---- TRootkitBase ----

TRootkitBase::TRootkitBase(const String& ADatabasePath) : FDatabasePath(ADatabasePath) {}

bool TRootkitBase::LoadBinDatabase() {
  CheckedDLLs.clear();
  Setup.clear();
  bool ok = false;
  for (const char16_t* name : {u"rootkit.qvt", u"rk.qvt", u"checkrk.qvt"}) {
    const size_t dlls = CheckedDLLs.size(), params = Setup.size();
    try {
      ok = LoadBinDatabaseFile(FDatabasePath + name, true);
    } catch (...) {
      ok = false;
    }
    if (ok) break;
    CheckedDLLs.resize(dlls);
    Setup.resize(params);
  }
  return ok;
}

bool TRootkitBase::LoadBinDatabaseFile(const String& AFileName, bool) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_GENERAL, [&](const String& e) { AddError(e); }))
    return false;
  for (int32_t i = 0; i < db.Header.RecCount; ++i) {
    TRootkitDLLSetup d;
    for (String* s : {&d.DllName, &d.CheckFunct, &d.NoCheckFunct, &d.NoCureFunct, &d.DescrFunct}) {
      if (!ReadText16(db, *s)) return false;
      *s = Trim(*s);
    }
    CheckedDLLs.push_back(std::move(d));
  }
  for (int32_t i = 0; i < db.Header.SecondCount; ++i) {
    TRootkitSetup p;
    if (!ReadText16(db, p.ParamName) || !ReadText16(db, p.ParamVal)) return false;
    p.ParamName = AnsiUpperCase(Trim(p.ParamName));
    Setup.push_back(std::move(p));
  }
  return true;
}

String TRootkitBase::GetParam(const String& AName) const {
  const String name = AnsiUpperCase(Trim(AName));
  for (const auto& p : Setup)
    if (p.ParamName == name) return p.ParamVal;
  return String();
}

// ---- TOfficeMacroBase ----

TOfficeMacroBase::TOfficeMacroBase(const String&) {}
