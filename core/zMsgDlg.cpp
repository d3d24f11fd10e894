/*
 * Computes the geometry of a message box and passes requests to show one to a single replaceable
 * service. ShowMsgDlg goes through ShowMsgDlgPos, which calls the installed function or answers
 * mrCancel. The layout is pure arithmetic on measured sizes, so it needs no window. Button kinds
 * and captions are tables indexed by button bit, and their order must stay in step with the mb
 * constants.
 */
#include "core/zMsgDlg.h"

#include <cstdlib>

#include "core/zTranslateDB.h"

namespace {

// A local static is built on first use, so a service can be registered even while other globals
// are being initialised.
TMessageBoxService& Service() {
  static TMessageBoxService service;
  return service;
}

}  // namespace

const TMsgDlgButtonKind& MsgDlgButtonKind(Integer bit) {
  static const TMsgDlgButtonKind kinds[9] = {
      {mrYes, true, false},     {mrNo, false, true},     {mrOk, true, false},
      {mrCancel, false, true},  {mrAbort, false, false}, {mrRetry, false, false},
      {mrIgnore, false, false}, {mrAll, false, false},   {mrNone, false, false},
  };
  static const TMsgDlgButtonKind none{mrNone, false, false};
  // A bit outside 0..8 gets a neutral kind instead of reading past the table.
  return bit >= 0 && bit < 9 ? kinds[bit] : none;
}

std::array<String, 9>& MsgDlgButtonCaptions() {
  static std::array<String, 9> captions = {u"&$QVT1585", u"&$QVT1586", u"&$QVT1587",
                                           u"&$QVT0612", u"&$QVT1588", u"&$QVT1589",
                                           u"&$QVT1590", u"&$QVT0154", u"&$QVT1593"};
  return captions;
}

std::array<String, 4>& MsgDlgCaptions() {
  // Indexed by dialog type, mtWarning to mtConfirmation.
  static std::array<String, 4> captions = {u"$QVT1594", u"$QVT1595", u"$QVT1596", u"$QVT1597"};
  return captions;
}

String MsgDlgCaption(Integer DlgType) {
  if (DlgType >= 0 && DlgType < 4) return MsgDlgCaptions()[static_cast<size_t>(DlgType)];
  return ApplicationTitle;
}

Integer MulDiv(Integer a, Integer b, Integer c) {
  if (c == 0) return -1;
  // The product is formed in 64 bits, so two large Integers do not overflow before the division.
  // For 65 * 6 / 4 the quotient is 97 with remainder 2; twice 2 reaches 4, so the result is 98,
  // and -390 / 4 gives -98.
  int64_t num = int64_t(a) * b;
  int64_t q = num / c, r = num % c;
  if (2 * std::llabs(r) >= std::llabs(int64_t(c))) q += ((num < 0) != (c < 0)) ? -1 : 1;
  return static_cast<Integer>(q);
}

// Sizes are dialog units scaled by the font. With characters 6 by 13, text 100 by 13, a warning
// and Yes/No, the margins are 12 and 10 and the buttons 98 by 26. The width starts at 168, but the
// 208-pixel button row raises it to 232; the buttons then start at 12 and 122, with their top at
// 55.
TMsgDlgLayout ComputeMsgDlgLayout(const TMsgDlgMeasure& m, Integer DlgType, Cardinal Buttons) {
  TMsgDlgLayout L;
  auto h = [&](Integer a) { return MulDiv(a, m.CharWidth, 4); };
  auto v = [&](Integer a) { return MulDiv(a, m.CharHeight, 8); };
  L.HorzMargin = h(8);
  L.VertMargin = v(6);
  L.HorzSpacing = h(8);
  L.VertSpacing = v(8);
  L.ButtonWidth = h(65);
  L.ButtonHeight = v(16);
  L.ButtonSpacing = h(8);
  const bool custom = DlgType < 0 || DlgType > 3;
  Integer textW = m.TextWidth, textH = m.TextHeight;
  if (custom) {
    L.ClientWidth = textW + 3 * L.HorzMargin;
  } else {
    L.ClientWidth = textW + L.HorzSpacing + 2 * L.HorzMargin + 32;
    // Only the room reserved grows to the icon's height; the text rectangle keeps its measured
    // height.
    if (textH < 32) textH = 32;
  }
  L.ClientHeight = textH + L.ButtonHeight + L.VertSpacing + 2 * L.VertMargin;
  Integer textLeft = L.HorzMargin;
  if (!custom) {
    L.HasIcon = true;
    L.Icon = {L.HorzMargin, L.VertMargin, 32, 32};
    textLeft = L.HorzMargin + L.HorzSpacing + 32;
  }
  L.Text = {textLeft, L.VertMargin, m.TextWidth, m.TextHeight};
  // Bits above mbHelp, such as those from MsgDlgDefault, add no button here.
  for (Integer bit = 0; bit < 9; ++bit)
    if (Buttons & MsgDlgBit(bit)) L.ButtonBits.push_back(bit);
  const Integer count = static_cast<Integer>(L.ButtonBits.size());
  const Integer rowWidth = count == 0 ? 0 : count * L.ButtonWidth + (count - 1) * L.ButtonSpacing;
  if (rowWidth > L.ClientWidth - 2 * L.HorzMargin) L.ClientWidth = rowWidth + 2 * L.HorzMargin;
  // A narrow box is still wide enough for its caption: a title bar cuts it otherwise.
  if (m.TitleWidth > L.ClientWidth) L.ClientWidth = m.TitleWidth;
  // Must follow both widenings of ClientWidth, or the row would be off centre.
  Integer x = (L.ClientWidth - rowWidth) / 2;
  const Integer top = L.VertMargin + textH + L.VertSpacing;
  for (Integer i = 0; i < count; ++i) {
    L.Buttons.push_back({x, top, L.ButtonWidth, L.ButtonHeight});
    x += L.ButtonWidth + L.ButtonSpacing;
  }
  return L;
}

void SetMessageBoxService(TMessageBoxService service) { Service() = std::move(service); }
bool HasMessageBoxService() { return static_cast<bool>(Service()); }

Word ShowMsgDlgPos(const String& Msg, Integer DlgType, Cardinal Buttons, Integer HelpCtx, Integer X,
                   Integer Y) {
  auto& s = Service();
  if (!s) return mrCancel;
  return s(Msg, DlgType, Buttons, HelpCtx, X, Y);
}

Word ShowMsgDlg(const String& Msg, Integer DlgType, Cardinal Buttons, Integer HelpCtx) {
  return ShowMsgDlgPos(Msg, DlgType, Buttons, HelpCtx, -1, -1);
}
