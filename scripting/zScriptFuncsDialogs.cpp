#include "scripting/zScriptFuncsDialogs.h"

#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "pascal/PascalScope.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

// The script's button set (TMsgDlgBtn ordinals: mbYes..mbAll 0..7, mbNoToAll 8, mbYesToAll 9,
// mbHelp 10) as the message box's button bits; the box has no "to all" buttons.
Cardinal ButtonBits(const Value& ASet) {
  const auto& bits = ASet.SetBits();
  Cardinal r = 0;
  for (int b = mbYes; b <= mbAll; ++b)
    if (bits.test(size_t(b))) r |= MsgDlgBit(b);
  if (bits.test(10)) r |= MsgDlgBit(mbHelp);
  return r;
}

Value MessageDlgFn(TQvtUserScript&, Call& c) {
  return Value(int(TranslatedMessageDlg(c[0].AsString(), Integer(c[1].AsOrdinal()),
                                        ButtonBits(c[2]), Integer(c[3].AsInteger()))));
}

Value ShowMessageFn(TQvtUserScript&, Call& c) {
  TranslatedShowMessage(c[0].AsString());
  return Value();
}

}  // namespace

void AddDialogScriptFunctions(TScriptBranchTable& t) {
  t[u"MESSAGEDLG"] = {MessageDlgFn};
  t[u"SHOWMESSAGE"] = {ShowMessageFn};
}
