#pragma once
// The message dialog of the system, Qt-free part: dialog types, buttons and modal results, the
// captions (message keys translated in place by TranslateApplication), the layout computed from the
// measured text, and the one message-box service through which every box is shown. core/ui
// registers the Qt dialog as the service; tests register their own answers.

#include <array>
#include <functional>
#include <vector>

#include "rtl/RtlTypes.h"

// Dialog types.
constexpr Integer mtWarning = 0;
constexpr Integer mtError = 1;
constexpr Integer mtInformation = 2;
constexpr Integer mtConfirmation = 3;
constexpr Integer mtCustom = 4;

// Button bits (Buttons is a set of these bits).
constexpr Integer mbYes = 0;
constexpr Integer mbNo = 1;
constexpr Integer mbOK = 2;
constexpr Integer mbCancel = 3;
constexpr Integer mbAbort = 4;
constexpr Integer mbRetry = 5;
constexpr Integer mbIgnore = 6;
constexpr Integer mbAll = 7;
constexpr Integer mbHelp = 8;
constexpr Cardinal MsgDlgBit(Integer b) { return 1u << b; }
constexpr Cardinal mbYesNo = MsgDlgBit(mbYes) | MsgDlgBit(mbNo);
constexpr Cardinal mbYesNoCancel = mbYesNo | MsgDlgBit(mbCancel);
constexpr Cardinal mbOKCancel = MsgDlgBit(mbOK) | MsgDlgBit(mbCancel);
// Added to the buttons, makes the button of that bit the box's default (the one Enter presses) in
// place of the first default kind (Yes, OK): a question whose Yes loses what it names answers No
// on Enter.
constexpr Cardinal MsgDlgDefault(Integer b) { return 1u << (16 + b); }

// Modal results (the values callers compare with).
constexpr Word mrNone = 0;
constexpr Word mrOk = 1;
constexpr Word mrCancel = 2;
constexpr Word mrAbort = 3;
constexpr Word mrRetry = 4;
constexpr Word mrIgnore = 5;
constexpr Word mrYes = 6;
constexpr Word mrNo = 7;
constexpr Word mrAll = 8;

// The button of one bit: caption (a message key, translated in place), modal result (Help keeps
// the dialog open), default and cancel roles.
struct TMsgDlgButtonKind {
  Word ModalResult;
  bool IsDefault;
  bool IsCancel;
};
const TMsgDlgButtonKind& MsgDlgButtonKind(Integer bit);

// Captions held in place: nine buttons ("&" + key) and the four window captions by type.
std::array<String, 9>& MsgDlgButtonCaptions();
std::array<String, 4>& MsgDlgCaptions();

struct TRect {
  Integer Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TRect&) const = default;
};

// What the layout needs measured: the average character of the measuring font (the 52 letters'
// width / 52 and their height) and the message's size, word-wrapped in half the screen's width.
struct TMsgDlgMeasure {
  Integer CharWidth = 0;
  Integer CharHeight = 0;
  Integer TextWidth = 0;
  Integer TextHeight = 0;
  // The client width below which the title bar would cut the window's caption (0: none).
  Integer TitleWidth = 0;
};

struct TMsgDlgLayout {
  Integer ClientWidth = 0;
  Integer ClientHeight = 0;
  bool HasIcon = false;
  TRect Icon;
  TRect Text;
  std::vector<Integer> ButtonBits;  // in bit order
  std::vector<TRect> Buttons;
  // Metrics in pixels.
  Integer HorzMargin = 0, VertMargin = 0, HorzSpacing = 0, VertSpacing = 0;
  Integer ButtonWidth = 0, ButtonHeight = 0, ButtonSpacing = 0;
};

// Windows' MulDiv: a * b / c rounded half away from zero; -1 for c == 0.
Integer MulDiv(Integer a, Integer b, Integer c);

TMsgDlgLayout ComputeMsgDlgLayout(const TMsgDlgMeasure& m, Integer DlgType, Cardinal Buttons);

// The window caption of a type; the custom type uses the application's title.
String MsgDlgCaption(Integer DlgType);

// The message-box service. X and Y of -1 centre the box on the screen. Without a service the box is
// not shown and the answer is mrCancel (never a Yes that nobody gave).
using TMessageBoxService = std::function<Word(const String& Msg, Integer DlgType, Cardinal Buttons,
                                              Integer HelpCtx, Integer X, Integer Y)>;
void SetMessageBoxService(TMessageBoxService service);
bool HasMessageBoxService();

Word ShowMsgDlg(const String& Msg, Integer DlgType, Cardinal Buttons, Integer HelpCtx);
Word ShowMsgDlgPos(const String& Msg, Integer DlgType, Cardinal Buttons, Integer HelpCtx, Integer X,
                   Integer Y);
