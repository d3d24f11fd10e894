#include "scripting/zScriptFuncsReport.h"

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zScriptServices.h"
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
  if (TzProgress* p = ThreadProgress()) p->AddProgressMax(Integer(c[0].AsInteger()));
  return Value();
}

Value GlobalProgressStepFn(TQvtUserScript&, Call& c) {
  if (TzProgress* p = ThreadProgress()) p->ProgressStep(Integer(c[0].AsInteger()));
  return Value();
}

}  // namespace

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
}
