/*
 * Backs a group of script functions, each a thin adapter that unpacks its arguments, acts on
 * shared engine state and wraps the result in a Value. What scripts add collects in process-wide
 * lists and in EngineContext, while the report cursor and the last check text belong to the host.
 * The cursor functions need an order: SC_INIT loads a document, SC_SELECTNODE picks a node, and
 * the readers then work on that node until the next selection or SC_FREE.
 */
#include "scripting/zScriptFuncsReport.h"

#include <memory>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zScriptServices.h"
#include "core/zxml.h"
#include "engine/zAntivirus.h"
#include "engine/zFileScanner.h"
#include "investigation/zSystemClean.h"
#include "investigation/zXMLLogger.h"
#include "pascal/PascalScope.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

String Arg(Call& c, size_t i) { return c[i].AsString(); }

// ---- XML data of the report ----

Value AddFileInfoToXMLFn(TQvtUserScript&, Call& c) {
  String name = Arg(c, 0);
  // The name is escaped because it lands inside an attribute; GetXMLFileInfo's text is joined as
  // it comes, so it must already be attribute text.
  String line = u"<ITEM File=\"" + XMLStr(name) + u"\" CheckResult=\"" +
                IntToStr(CachedCheckFileSign(name, true, false)) + u"\" " +
                GetXMLFileInfo(name, false) + u" />";
  ScriptFileInfoList().Add(line);
  return Value();
}

Value ClearXMLFileInfoFn(TQvtUserScript&, Call&) {
  ScriptFileInfoList().Clear();
  return Value();
}

Value AddDataToXMLFn(TQvtUserScript&, Call& c) {
  // Stored exactly as given, so a script passes values through XMLSTR itself before building the
  // line.
  ScriptDataList().Add(Arg(c, 0));
  return Value();
}

Value ClearXMLDataFn(TQvtUserScript&, Call&) {
  ScriptDataList().Clear();
  return Value();
}

Value XMLStrFn(TQvtUserScript&, Call& c) { return Value(XMLStr(Arg(c, 0))); }

// ---- the report's menu of script commands ----

Value AddSyscheckMenuFn(TQvtUserScript&, Call& c) {
  EngineContext().SysCheckMenu.push_back({Arg(c, 0), Arg(c, 1), Integer(c[2].AsInteger())});
  return Value();
}

Value ClearSyscheckMenuFn(TQvtUserScript&, Call&) {
  EngineContext().SysCheckMenu.clear();
  return Value();
}

// ---- progress ----

Value GlobalProgressAddMaxFn(TQvtUserScript&, Call& c) {
  // Without a progress object for this thread the call does nothing, so scripts need not test for
  // one.
  if (TzProgress* p = ThreadProgress()) p->AddProgressMax(Integer(c[0].AsInteger()));
  return Value();
}

Value GlobalProgressStepFn(TQvtUserScript&, Call& c) {
  if (TzProgress* p = ThreadProgress()) p->ProgressStep(Integer(c[0].AsInteger()));
  return Value();
}

// ---- the report cursor ----

struct TReportCursor {
  std::unique_ptr<TXMLParser> XML;
  // Borrowed from XML, which owns the tree; clear it whenever XML is replaced or reset, or it
  // dangles.
  TXMLToken* CurrentXMLNode = nullptr;
};

// Creates the cursor on first use and keeps it in the host, so it lasts between script calls. The
// cast is right only while ReportCursor is filled here and nowhere else.
TReportCursor& Cursor(TQvtUserScript& h) {
  if (!h.ReportCursor) h.ReportCursor = std::make_shared<TReportCursor>();
  return *static_cast<TReportCursor*>(h.ReportCursor.get());
}

Value SC_INITFn(TQvtUserScript& h, Call& c) {
  TReportCursor& rc = Cursor(h);
  // The old document goes before any check, so a failed SC_INIT never leaves the previous report
  // selected.
  rc.CurrentXMLNode = nullptr;
  rc.XML.reset();
  const String file = c.Count() > 0 ? Arg(c, 0) : String();
  const String& text = EngineContext().LastSysCheckXML;
  if (text.empty() && file.empty()) return Value(false);
  rc.XML = std::make_unique<TXMLParser>();
  // A file name wins over the report in memory; the latter is parsed only when no name is given.
  if (file.empty()) {
    rc.XML->ParseXML(text);
    return Value(true);
  }
  try {
    // After a failed load no node is selected, so the readers give their defaults.
    return Value(rc.XML->LoadAndParseXML(file));
  } catch (const Exception&) {
    return Value(false);
  }
}

Value SC_FREEFn(TQvtUserScript& h, Call&) {
  TReportCursor& rc = Cursor(h);
  rc.XML.reset();
  rc.CurrentXMLNode = nullptr;
  return Value(true);
}

Value SC_SelectNodeFn(TQvtUserScript& h, Call& c) {
  TReportCursor& rc = Cursor(h);
  // Dropped first so that a failed search leaves no selection instead of the earlier one. The
  // search runs from the parser, not from the node selected before.
  rc.CurrentXMLNode = nullptr;
  if (!rc.XML) return Value(false);
  rc.CurrentXMLNode = rc.XML->SearchToken(Arg(c, 0));
  return Value(rc.CurrentXMLNode != nullptr);
}

// The cursor when a parser and a cursor exist.
TXMLToken* Node(TQvtUserScript& h) {
  TReportCursor& rc = Cursor(h);
  return rc.XML ? rc.CurrentXMLNode : nullptr;
}

Value SC_GetItemsCountFn(TQvtUserScript& h, Call&) {
  TXMLToken* n = Node(h);
  // -1 means no node is selected, 0 a selected node without children.
  return Value(n ? n->SubNodes().Count() : -1);
}

// Index -1 reads the selected node itself, 0 and up its children. With three children, 2 reads the
// last one and 3 returns the default.
Value SC_GetParamValFn(TQvtUserScript& h, Call& c) {
  const int64_t indx = c[0].AsInteger();
  const String name = Arg(c, 1), def = Arg(c, 2);
  TXMLToken* n = Node(h);
  if (!n) return Value(def);
  if (indx == -1) return Value(n->ReadString(name, def));
  // The range is tested on the 64-bit value before the cast; 4294967296 would otherwise shrink to
  // 0 and read the first child.
  if (indx >= 0 && indx < n->SubNodes().Count()) {
    try {
      return Value(n->SubNodes().GetToken(int(indx))->ReadString(name, def));
    } catch (const Exception&) {
    }
  }
  return Value(def);
}

Value SC_GetTagNameFn(TQvtUserScript& h, Call& c) {
  const int64_t indx = c[0].AsInteger();
  TXMLToken* n = Node(h);
  if (!n) return Value(String());
  if (indx == -1) return Value(Trim(n->UpperTokenName()));
  if (indx >= 0 && indx < n->SubNodes().Count())
    return Value(Trim(n->SubNodes().GetToken(int(indx))->UpperTokenName()));
  return Value(String());
}

// Returns the index of the first matching child, ready for SC_GETPARAMVAL, or -1. Case and outer
// spaces are ignored: "svc" finds "MySvc" in a partial search but not in a full one.
Value SC_SearchItemFn(TQvtUserScript& h, Call& c) {
  const String name = Arg(c, 0);
  const String val = Trim(LowerCase(Arg(c, 1)));
  const bool full = c[2].AsBoolean();
  TXMLToken* n = Node(h);
  if (!n) return Value(-1);
  for (int i = 0; i < n->SubNodes().Count(); ++i) {
    const String item = Trim(LowerCase(n->SubNodes().GetToken(i)->ReadString(name, String())));
    // An empty search value matches the first child in a partial search; in a full one it matches
    // a child whose attribute is missing or blank.
    if (full ? item == val : item.find(val) != String::npos) return Value(i);
  }
  return Value(-1);
}

// ---- extensions of the next report ----

TXMLLogger* Logger() {
  TEngineContext& e = EngineContext();
  // Created on first use and owned by the context, so later calls add to the same logger.
  if (!e.XMLLogger) e.XMLLogger = MakeOwnedNew<TXMLLogger>();
  return e.XMLLogger.get();
}

Value SC_Ext_ClearByNameFn(TQvtUserScript&, Call& c) {
  return Value(Logger()->ClearByName(Arg(c, 0)));
}

Value SC_Ext_AddItemFn(TQvtUserScript&, Call& c) {
  return Value(Logger()->AddItem(Arg(c, 0), Arg(c, 1)));
}

Value SC_Ext_AddItemStFn(TQvtUserScript&, Call& c) {
  String attrs = u"Code=\"" + IntToStr(c[1].AsInteger()) + u"\"";
  // Empty values are skipped but numbers stay tied to position: code 5 with "a", "", "b", "" gives
  // Code="5" X1="a" X3="b".
  for (size_t i = 1; i <= 4; ++i) {
    const String x = Arg(c, 1 + i);
    if (!x.empty()) attrs += u" X" + IntToStr(i) + u"=\"" + XMLStr(x) + u"\"";
  }
  return Value(Logger()->AddItem(Arg(c, 0), u"<ITEM " + attrs + u" />"));
}

// ---- findings ----

Value AddEvAlarmByNameFn(TQvtUserScript&, Call& c) {
  return Value(AddEvAlarmByName(Arg(c, 0), Arg(c, 1), Arg(c, 2)));
}

Value AddEvAlarmByCLSIDFn(TQvtUserScript&, Call& c) {
  return Value(AddEvAlarmByCLSID(Arg(c, 0), Arg(c, 1), Arg(c, 2)));
}

// ---- single-file check ----

Value CheckFileFn(TQvtUserScript& h, Call& c) {
  // Cleared first, so GETLASTCHECKTXT cannot return the name found for an earlier file.
  h.Run().LastCheckTxt.clear();
  const String name = NormalizeFileName(ExpandPathMacros(Arg(c, 0)));
  auto scanner = std::make_unique<TFileScanner>();
  if (name.empty() || !scanner->CheckFile(name)) return Value(-1);
  // A signature result of 0 ends the check here, before the database is needed, so 3 can come back
  // even without an antivirus object.
  if (CachedCheckFileSign(name, true, false) == 0) return Value(3);
  TAntivirus* av = EngineContext().Antivirus.get();
  if (!av) return Value(-1);
  // The signatures are read on first use: a script may check a file before any scan (or in a run
  // that never scans) and must not be told "nothing found" by an empty database.
  if (av->MainDBDate() == 0 && (!av->LoadBinDatabase() || av->MainDBDate() == 0)) {
    h.AddToLog(u"$QVT0677 " + (av->LastError().empty() ? String(u"main.qvt") : av->LastError()));
    return Value(-1);
  }
  TVirusDescr descr;
  const int res = av->CheckFile(scanner->PEFileInfo, descr);
  if (res == 1 || res == 2) h.Run().LastCheckTxt = descr.Name;
  // Other engine codes become -1, which keeps 3 reserved for the signature branch above.
  if (res < 0 || res > 2) return Value(-1);
  return Value(res);
}

Value GetLastCheckTxtFn(TQvtUserScript& h, Call&) { return Value(h.Run().LastCheckTxt); }

}  // namespace

// The functions above are local to this unit, so a new one can be reached by scripts only through
// an entry here.
void AddReportScriptFunctions(TScriptBranchTable& t) {
  t[u"ADDFILEINFOTOXML"] = {AddFileInfoToXMLFn};
  t[u"CLEARXMLFILEINFO"] = {ClearXMLFileInfoFn};
  t[u"ADDDATATOXML"] = {AddDataToXMLFn};
  t[u"CLEARXMLDATA"] = {ClearXMLDataFn};
  t[u"XMLSTR"] = {XMLStrFn};
  t[u"ADDSYSCHECKMENU"] = {AddSyscheckMenuFn};
  t[u"CLEARSYSCHECKMENU"] = {ClearSyscheckMenuFn};
  t[u"GLOBALPROGRESSADDMAX"] = {GlobalProgressAddMaxFn};
  t[u"GLOBALPROGRESSSTEP"] = {GlobalProgressStepFn};
  t[u"SC_INIT"] = {SC_INITFn};
  t[u"SC_FREE"] = {SC_FREEFn};
  t[u"SC_SELECTNODE"] = {SC_SelectNodeFn};
  t[u"SC_GETITEMSCOUNT"] = {SC_GetItemsCountFn};
  t[u"SC_GETPARAMVAL"] = {SC_GetParamValFn};
  t[u"SC_GETTAGNAME"] = {SC_GetTagNameFn};
  t[u"SC_SEARCHITEM"] = {SC_SearchItemFn};
  t[u"SC_EXT_CLEARBYNAME"] = {SC_Ext_ClearByNameFn};
  t[u"SC_EXT_ADDITEM"] = {SC_Ext_AddItemFn};
  t[u"SC_EXT_ADDITEMST"] = {SC_Ext_AddItemStFn};
  t[u"ADDEVALARMBYNAME"] = {AddEvAlarmByNameFn};
  t[u"ADDEVALARMBYCLSID"] = {AddEvAlarmByCLSIDFn};
  t[u"CHECKFILE"] = {CheckFileFn};
  t[u"GETLASTCHECKTXT"] = {GetLastCheckTxtFn};
}
