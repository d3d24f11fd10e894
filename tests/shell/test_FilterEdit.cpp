// The filter row: operator lists by mode, value validation with its error texts, the built-in
// translation and the state text.

#include <gtest/gtest.h>

#include "shell/zFilterEdit.h"

namespace {

// A new filter already has six operators with the first selected, and index 4 takes a number
// range. Each later mode change replaces the operator list.
TEST(FilterEdit, OperatorListsByMode) {
  TFilterEdit fe;
  ASSERT_EQ(fe.FilterItems().size(), 6u);
  EXPECT_EQ(fe.TekFilterItemIndex(), 0);
  EXPECT_EQ(fe.FilterItems()[4]->EditType, fetNumberDiapazon);
  fe.SetFilterEditMode(femString);
  EXPECT_EQ(fe.FilterItems()[3]->Caption, u"Заканчивается на ...");  // key translated, rest kept
  fe.SetFilterItemsNull(true);
  ASSERT_EQ(fe.FilterItems().size(), 8u);
  EXPECT_EQ(fe.FilterItems()[7]->Flags, 4);
  EXPECT_EQ(fe.FilterItems()[7]->EditType, fetString);
  // Index 3 is selected first, so the 0 after the out-of-range 40 shows a return to the first
  // operator and not a selection left unchanged.
  fe.SetDefaultFilterItem(3);
  EXPECT_EQ(fe.TekFilterItemIndex(), 3);
  fe.SetDefaultFilterItem(40);  // past the end: the first stays selected
  EXPECT_EQ(fe.TekFilterItemIndex(), 0);
  // Custom mode starts without operators. There is then no current item, and validation fails
  // whatever the value is.
  fe.SetFilterEditMode(femCustom);
  EXPECT_TRUE(fe.FilterItems().empty());
  EXPECT_EQ(fe.TekFilterItem(), nullptr);
  EXPECT_FALSE(fe.ValidateValue());
  EXPECT_EQ(fe.ErrorMessage, u"Не задан тип фильтрации");
  // The angle brackets prove that the caption came from this handler and not from the built-in
  // translation.
  fe.FilterEditTranslateEvent = [](TFilterEdit*, const String& s) { return u"<" + s + u">"; };
  fe.AddFilterItem(u"$QVT0887", fetNumber, 1);
  EXPECT_EQ(fe.FilterItems()[0]->Caption, u"<$QVT0887>");
}

TEST(FilterEdit, ValueForms) {
  // Spaces around a number are accepted, a space between its digits is not.
  EXPECT_TRUE(TFilterEdit::IsNumber(u" 1.5 "));
  EXPECT_FALSE(TFilterEdit::IsNumber(u"1 000"));
  EXPECT_FALSE(TFilterEdit::IsNumber(u""));
  EXPECT_TRUE(TFilterEdit::IsNumberList(u"5,7, 9"));
  EXPECT_FALSE(TFilterEdit::IsNumberList(u"5,,9"));
  EXPECT_FALSE(TFilterEdit::IsNumberList(u""));
  // 2024 is a leap year, so 29 February passes. A fourth dotted part does not make a date fail.
  for (const char16_t* d : {u"29.02.2024", u"01.02.2023", u"1.2.2023.99"})
    EXPECT_TRUE(TFilterEdit::IsDate(d));
  // Rejected here are days the month lacks, a missing year, the years 1799 and 2201, and text
  // without digits.
  for (const char16_t* d :
       {u"29.02.2023", u"31.02.2023", u"1.2", u"1.1.1799", u"1.1.2201", u"", u"a.b.c"})
    EXPECT_FALSE(TFilterEdit::IsDate(d));
}

TEST(FilterEdit, Validation) {
  struct Case {
    TFilterEditMode Mode;
    // Index into the operator list of Mode; index 4 is the range, which uses both values.
    Integer Item;
    const char16_t *V1, *V2;
    bool Ok;
    const char16_t* Key;  // expected key when not ok
  };
  // A range may have equal ends (5 to 5) but not reversed ones (10 to 5). Two bad number bounds
  // have a key of their own, apart from the one for a bad first bound.
  const Case cases[] = {
      {femNumber, 4, u"10", u"5", false, u"$QVT0354"},
      {femNumber, 4, u"5", u"5", true, u""},
      {femNumber, 4, u"1.5", u"2", true, u""},
      {femNumber, 4, u"x", u"y", false, u"$QVT0506"},
      {femNumber, 4, u"x", u"2", false, u"$QVT0507"},
      {femNumber, 2, u"abc", u"", false, u"$QVT0510"},
      {femNumber, 0, u"1,,2", u"", false, u"$QVT0511"},
      {femString, 0, u"  ", u"", false, u"$QVT0469"},
      {femDate, 0, u"31.02.2023", u"", false, u"$QVT0503"},
      {femDate, 4, u"x", u"1.1.2020", false, u"$QVT0505"},
      {femDate, 4, u"1.1.2020", u"x", false, u"$QVT0504"},
      {femDate, 4, u"1.1.2020", u"2.1.2020", true, u""},
  };
  for (const Case& c : cases) {
    TFilterEdit fe;
    // Returning the key unchanged lets the rows compare keys, whatever the translated wording.
    fe.FilterEditTranslateEvent = [](TFilterEdit*, const String& s) { return s; };
    // The mode comes before the index, because it decides which operators the index selects from.
    fe.SetFilterEditMode(c.Mode);
    fe.SelectFilterItem(c.Item);
    fe.SetFilterText1(c.V1);
    fe.SetFilterText2(c.V2);
    EXPECT_EQ(fe.ValidateValue(), c.Ok);
    EXPECT_EQ(fe.ErrorMessage, String(c.Key));
    EXPECT_EQ(fe.EditHint(), String(c.Key));
  }
  // The range's partial flags.
  TFilterEdit fe;
  fe.SelectFilterItem(4);
  fe.SetFilterText1(u"1");
  fe.SetFilterText2(u"x");
  EXPECT_FALSE(fe.ValidateValue());
  EXPECT_TRUE(fe.Edit1OK());
  EXPECT_FALSE(fe.Edit2OK());
  EXPECT_EQ(fe.ErrorMessage, u"Некорректная конечная граница диапазона");
}

TEST(FilterEdit, AutoValidateAndState) {
  TFilterEdit fe;
  fe.SetAutoValidate(true);
  fe.SetFilterOn(true);
  // With automatic validation on, the edit itself updates the flag; ValidateValue is not called.
  // "5,6" passes next because the first operator takes a list.
  fe.EditChanged(1, u"abc");
  EXPECT_FALSE(fe.Edit1OK());
  fe.EditChanged(1, u"5,6");
  EXPECT_TRUE(fe.Edit1OK());
  fe.SetTextStateDescr(u"on=1,mode=4,ed1=10,ed2=20");
  EXPECT_TRUE(fe.FilterOn());
  EXPECT_EQ(fe.TekFilterItemIndex(), 4);
  EXPECT_TRUE(fe.Edit1Visible());
  EXPECT_TRUE(fe.Edit2Visible());
  EXPECT_EQ(fe.FilterText1(), u"10");
  EXPECT_EQ(fe.FilterText2(), u"20");
  EXPECT_EQ(fe.TextStateDescr(), u"on=1,mode=4,ed1=10,ed2=20");
  // The comma also separates the fields of the state text, so this value must survive being
  // written and read back.
  fe.SetFilterText1(u"a, \"b\"");
  TFilterEdit other;
  other.SetTextStateDescr(fe.TextStateDescr());
  EXPECT_EQ(other.FilterText1(), u"a, \"b\"");
  // A damaged text stops where it fails and keeps what was applied.
  TFilterEdit third;
  third.SetTextStateDescr(u"on=1,mode=zz");
  EXPECT_TRUE(third.FilterOn());
  EXPECT_EQ(third.TekFilterItemIndex(), 0);
  third.SelectFilterItem(0);
  EXPECT_FALSE(third.Edit2Visible());
}

}  // namespace
