/*
 * Checks the arithmetic that places a message box's text, icon and buttons, and the services that
 * stand between callers and the real dialogs. The layout is computed from measured font and text
 * sizes alone, so no window is needed. Message boxes and file dialogs are passed to registered
 * callbacks, and without one the caller gets cancel or an empty name. The callbacks capture locals
 * by reference, so each test unregisters its own before returning.
 */
#include <gtest/gtest.h>

#include "core/zGUIShared.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"

namespace {

TEST(zMsgDlg, MulDivRoundsHalfAwayFromZero) {
  EXPECT_EQ(MulDiv(8, 6, 4), 12);
  EXPECT_EQ(MulDiv(65, 5, 4), 81);  // 81.25
  EXPECT_EQ(MulDiv(6, 13, 8), 10);  // 9.75
  EXPECT_EQ(MulDiv(1, 6, 4), 2);    // 1.5
  EXPECT_EQ(MulDiv(-1, 6, 4), -2);
  // A zero divisor yields -1 instead of a division fault, which a caller cannot tell from a
  // genuine quotient of -1.
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

TEST(zMsgDlg, CustomTypeHasNoIconAndCentredButtons) {
  // The measures are character width, character height, text width and text height, with an
  // optional caption width after them.
  TMsgDlgMeasure m{6, 13, 100, 13};
  TMsgDlgLayout L = ComputeMsgDlgLayout(m, mtCustom, mbYesNo);
  EXPECT_FALSE(L.HasIcon);
  EXPECT_EQ(L.HorzMargin, 12);
  EXPECT_EQ(L.ButtonWidth, 98);  // 65 * 6 / 4 = 97.5
  EXPECT_EQ(L.ButtonHeight, 26);
  EXPECT_EQ(L.Text.Left, L.HorzMargin);
  ASSERT_EQ(L.Buttons.size(), 2u);
  // Spacing lies between buttons only, so two buttons have one gap. The row is at least 196 wide
  // against a text of 100, which is why it sets the client width.
  Integer row = 2 * L.ButtonWidth + L.ButtonSpacing;
  EXPECT_EQ(L.ClientWidth, row + 2 * L.HorzMargin);  // the row is wider than the text
  EXPECT_EQ(L.Buttons[0].Left, (L.ClientWidth - row) / 2);
  EXPECT_EQ(L.Buttons[1].Left, L.Buttons[0].Left + L.ButtonWidth + L.ButtonSpacing);
  EXPECT_EQ(L.Buttons[0].Top, L.VertMargin + 13 + L.VertSpacing);
  EXPECT_EQ(MsgDlgCaption(mtCustom), ApplicationTitle);
}

TEST(zMsgDlg, IconTypesRaiseTextHeightAndPlaceTextBesideIcon) {
  TMsgDlgMeasure m{6, 13, 400, 13};
  TMsgDlgLayout L = ComputeMsgDlgLayout(m, mtWarning, MsgDlgBit(mbOK));
  EXPECT_TRUE(L.HasIcon);
  EXPECT_EQ(L.Icon, (TRect{L.HorzMargin, L.VertMargin, 32, 32}));
  EXPECT_EQ(L.Text.Left, L.HorzMargin + L.HorzSpacing + 32);
  EXPECT_EQ(L.ClientWidth, 400 + L.HorzSpacing + 2 * L.HorzMargin + 32);
  // The text is 13 high and the icon 32, so the icon sets the height of the upper part. Once the
  // text is 130 high it takes over, and the box grows by 130 - 32 = 98.
  EXPECT_EQ(L.ClientHeight, 32 + L.ButtonHeight + L.VertSpacing + 2 * L.VertMargin);
  // Taller (wrapped) text grows the dialog in height only.
  TMsgDlgLayout tall = ComputeMsgDlgLayout({6, 13, 400, 130}, mtWarning, MsgDlgBit(mbOK));
  EXPECT_EQ(tall.ClientWidth, L.ClientWidth);
  EXPECT_EQ(tall.ClientHeight, L.ClientHeight + 130 - 32);
}

TEST(zMsgDlg, SingleButtonUnderShortTextAndNoButtons) {
  TMsgDlgLayout one = ComputeMsgDlgLayout({6, 13, 5, 13}, mtCustom, MsgDlgBit(mbOK));
  // The text is only 5 wide, so without this lower bound the button would not fit between the
  // margins.
  EXPECT_GE(one.ClientWidth, one.ButtonWidth + 2 * one.HorzMargin);
  // A caption wider than all that widens the box, its button centred in it.
  TMsgDlgLayout titled = ComputeMsgDlgLayout({6, 13, 5, 13, 300}, mtCustom, MsgDlgBit(mbOK));
  EXPECT_EQ(titled.ClientWidth, 300);
  EXPECT_EQ(titled.Buttons[0].Left, (300 - titled.ButtonWidth) / 2);
  TMsgDlgLayout none = ComputeMsgDlgLayout({6, 13, 50, 13}, mtInformation, 0);
  EXPECT_TRUE(none.Buttons.empty());
}

TEST(zMsgDlg, ButtonKindsKeepTheModalResults) {
  // The array is indexed by button number, so its order must match the order of the button kinds.
  const Word expected[9] = {mrYes, mrNo, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrAll, mrNone};
  for (Integer b = 0; b < 9; ++b) EXPECT_EQ(MsgDlgButtonKind(b).ModalResult, expected[b]) << b;
  // These numbers equal the Windows IDYES, IDNO and IDCANCEL values, so results can be compared
  // with those of a system message box.
  EXPECT_EQ(mrYes, 6);
  EXPECT_EQ(mrNo, 7);
  EXPECT_EQ(mrCancel, 2);
}

TEST(zMsgDlg, ServiceAnswersAndWithoutOneTheAnswerIsCancel) {
  SetMessageBoxService(nullptr);
  // With nobody to ask, a confirmation counts as refused, so the caller does not go on as if the
  // user had agreed.
  EXPECT_EQ(ShowMsgDlg(u"q", mtConfirmation, mbYesNo, 0), mrCancel);
  String shown;
  Integer x = 0;
  SetMessageBoxService([&](const String& m, Integer, Cardinal, Integer, Integer X, Integer) {
    shown = m;
    x = X;
    return mrYes;
  });
  EXPECT_EQ(TranslatedMessageDlg(u"plain text", mtConfirmation, mbYesNo, 0), mrYes);
  EXPECT_EQ(shown, u"plain text");
  // TranslatedMessageDlg takes no position, and the service receives -1 for X in its place.
  EXPECT_EQ(x, -1);
  SetMessageBoxService(nullptr);
}

}  // namespace

namespace {

TEST(zGUIShared, FileDialogsGoThroughTheService) {
  EXPECT_EQ(ExecuteHTMLSaveDialog(u"log.htm"), u"");  // nothing registered: nothing chosen
  String filter, ext;
  TFileDialogService s;
  s.Save = [&](const String&, const String& f, const String& name, const String& e) {
    filter = f;
    ext = e;
    return u"C:\\reports\\" + name;
  };
  SetFileDialogService(s);
  EXPECT_EQ(ExecuteHTMLSaveDialog(u"log.htm"), u"C:\\reports\\log.htm");
  // The filter reaches the service as a translation code, and the extension comes without its dot.
  EXPECT_EQ(filter, u"$QVT0015");
  EXPECT_EQ(ext, u"htm");
  // Only Save was filled in, so the open dialog has no callback and returns an empty name, the
  // same as when nothing is chosen.
  EXPECT_EQ(ExecuteFileOpenDialog(u"", u"$QVT0159", u""), u"");
  SetFileDialogService({});
}

}  // namespace
