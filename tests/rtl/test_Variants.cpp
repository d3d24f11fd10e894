/*
 * Checks how a Variant records the type of its value, converts it, compares it with others and is
 * passed on to Format. Conversions are probed from both sides: values that fit give a result, and
 * values that do not raise EVariantError. Comparisons build on the same conversions, so a change
 * to one set of rules can show up in the other.
 */
#include <gtest/gtest.h>

#include "rtl/Variants.h"

TEST(Variants, TypesOfValues) {
  struct {
    Variant v;
    // The C++ type of the constructor argument selects the tag. A date needs VarFromDateTime,
    // since a plain 1.5 would be tagged varDouble.
    TVarType type;
  } cases[] = {{Variant(), varEmpty},          {Null(), varNull},
               {Variant(true), varBoolean},    {Variant(5), varInteger},
               {Variant(Int64(5)), varInt64},  {Variant(uint8_t(5)), varByte},
               {Variant(Word(5)), varWord},    {Variant(Cardinal(5)), varLongWord},
               {Variant(2.5), varDouble},      {Variant(u"x"), varUString},
               {VarFromDateTime(1.5), varDate}, {Variant(UInt64(5)), varUInt64}};
  for (auto& c : cases) EXPECT_EQ(VarType(c.v), c.type);
  EXPECT_EQ(Variant("ansi").AsString(), u"ansi");  // a C string is text, never a Boolean
  EXPECT_TRUE(VarIsNull(Null()));
  EXPECT_TRUE(VarIsEmpty(Unassigned()));
  EXPECT_FALSE(VarIsEmpty(Null()));
}

TEST(Variants, ConversionsFollowDelphi) {
  // VarToStr turns Null into an empty text, whereas AsString on Null raises, as checked further
  // down.
  EXPECT_EQ(VarToStr(Null()), u"");
  EXPECT_EQ(VarToStr(Variant()), u"");
  EXPECT_EQ(VarToStr(Variant(true)), u"True");
  EXPECT_EQ(VarToStr(Variant(-12)), u"-12");
  EXPECT_EQ(VarToStr(Variant(2.5)), u"2.5");
  EXPECT_EQ(VarToStr(VarFromDateTime(EncodeDateTime(2020, 5, 6, 7, 8, 9, 0))), u"06.05.2020 07:08:09");
  EXPECT_EQ(VarToStr(VarFromDateTime(EncodeDate(2020, 5, 6))), u"06.05.2020");

  // True converts to -1, which is also why it equals Variant(-1) in the comparison test.
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant(u" 42").AsInteger(), 42);
  EXPECT_EQ(Variant(u"$10").AsInteger(), 16);
  EXPECT_EQ(Variant(u"2.5").AsInteger(), 2);  // halves to even
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_EQ(Variant(u"1.5").AsDouble(), 1.5);
  EXPECT_TRUE(Variant(u"TRUE").AsBoolean());
  EXPECT_FALSE(Variant(u"0").AsBoolean());
  EXPECT_TRUE(Variant(7).AsBoolean());
  // The 32 bits are kept and read as signed, giving -1; Int64 has room for the real value
  // 4294967295. A value needing more than 32 bits raises instead.
  EXPECT_EQ(Variant(Cardinal(0xFFFFFFFF)).AsInteger(), -1);
  EXPECT_EQ(Variant(Cardinal(0xFFFFFFFF)).AsInt64(), 0xFFFFFFFFll);
  EXPECT_EQ(Variant(u"01.02.2024 10:00:00").AsDateTime(), EncodeDateTime(2024, 2, 1, 10, 0, 0, 0));

  EXPECT_THROW(Variant(u"abc").AsInteger(), EVariantError);
  EXPECT_THROW(Variant(u"abc").AsBoolean(), EVariantError);
  EXPECT_THROW(Null().AsInteger(), EVariantError);
  EXPECT_THROW(Null().AsString(), EVariantError);
  EXPECT_THROW(Variant(Int64(1) << 40).AsInteger(), EVariantError);
  EXPECT_THROW(Variant(1e300).AsInt64(), EVariantError);
  EXPECT_THROW(VarAsType(Variant(300), varByte), EVariantError);
  EXPECT_EQ(VarType(VarAsType(Variant(u"7"), varInteger)), varInteger);
  EXPECT_EQ(VarAsType(Variant(7), varUString).AsString(), u"7");
  EXPECT_EQ(VarType(VarAsType(Variant(7), varSingle)), varSingle);
}

TEST(Variants, ComparisonRules) {
  EXPECT_TRUE(Variant(5) == Variant(5.0));
  EXPECT_TRUE(Variant(u"5") == Variant(5));  // a string against a number compares as a number
  EXPECT_TRUE(Variant(u"abc") < Variant(u"abd"));
  EXPECT_FALSE(Variant(u"abc") == Variant(u"ABC"));  // strings compare case-sensitively
  EXPECT_TRUE(Null() == Null());
  EXPECT_FALSE(Null() == Variant(0));
  // Null is neither below nor above another value, only unequal. An empty Variant behaves
  // differently: it equals both 0 and an empty text.
  EXPECT_EQ(VarCompareValue(Null(), Variant(1)), vrNotEqual);
  EXPECT_TRUE(Variant() == Variant(0));
  EXPECT_TRUE(Variant() == Variant(u""));
  // Read as signed, these bits would be -1 and the comparison would turn round; the next line
  // covers the opposite mistake.
  EXPECT_TRUE(Variant(UInt64(0xFFFFFFFFFFFFFFFFull)) > Variant(Int64(1)));
  EXPECT_TRUE(Variant(-1) < Variant(UInt64(1)));
  EXPECT_TRUE(Variant(true) == Variant(true));
  EXPECT_TRUE(Variant(true) == Variant(-1));
  EXPECT_THROW((void)(Variant(u"abc") == Variant(1)), EVariantError);
}

TEST(Variants, FormatArguments) {
  // Null arrives as an empty text, so the expected result ends with the blank before the last
  // "%s".
  EXPECT_EQ(Format(u"%d %s %f %s", {VarToVarRec(Variant(3)), VarToVarRec(Variant(u"x")), VarToVarRec(Variant(1.5)),
                                    VarToVarRec(Null())}),
            u"3 x 1.50 ");
}
