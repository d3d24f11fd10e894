// The item dataset over a collector's items: opening, the cursor and bookmarks, the filter,
// Locate and Lookup, the read-only guard, and the cell values GetItemFieldData writes.

#include <gtest/gtest.h>

#include <algorithm>

#include "investigation/zInvestigateDataset.h"
#include "investigation/zInvestigateGUI.h"
#include "rtl/SysUtils.h"

namespace {

// A collector with fixed contents. It keeps the rows apart from the items, so each Refresh
// rebuilds the same attributes from FRows. All values go in as text, even numbers, and are
// converted only when a field is read.
class ListCollector : public TBaseInvestigate {
 public:
  explicit ListCollector(std::vector<std::vector<std::pair<String, String>>> rows)
      : FRows(std::move(rows)) {
    // The rows describe no real files, so gathering file facts is switched off.
    CollectInfo = false;
  }
  bool Refresh() override {
    Items->Clear();
    for (const auto& row : FRows) {
      auto item = std::make_unique<TInvestigateItem>();
      for (const auto& [k, v] : row) item->SetAttrAsString(k, v);
      Items->Add(std::move(item), false);
    }
    return true;
  }

 private:
  std::vector<std::vector<std::pair<String, String>>> FRows;
};

// Ties a collector to a dataset through the two events. The lambdas capture this, so a Bound must
// stay where it was built, and it holds the collector by reference, so the collector must outlive
// it.
struct Bound {
  explicit Bound(ListCollector& c) : coll(c) {
    // The items have to exist before the dataset opens, because the record count is taken straight
    // from the list.
    coll.Refresh();
    ds.OnGetRecordCount = [this](TInvestigateDataset&, Integer& n) { n = coll.Items->Count(); };
    ds.OnGetFieldData = [this](TInvestigateDataset&, TField& f, Integer i, void* b) {
      return GetItemFieldData(coll, i, f, b);
    };
    AddFieldDef(ds, u"Name", ftWideString, 100);
    AddFieldDef(ds, u"Ansi", ftString, 100);
    AddFieldDef(ds, u"Num", ftInteger, 0);
  }
  ListCollector& coll;
  TInvestigateDataset ds;
};

// Names and numbers are chosen for the tests below: two names start with a capital B, at positions
// 1 and 3, and Num is ten times the position, from 0 to 40.
ListCollector Five() {
  std::vector<std::vector<std::pair<String, String>>> rows;
  const char16_t* names[] = {u"alpha", u"Beta", u"gamma", u"Bingo", u"delta"};
  for (int i = 0; i < 5; i++)
    rows.push_back({{u"Name", names[i]}, {u"Ansi", names[i]}, {u"Num", IntToStr(i * 10)}});
  return ListCollector(rows);
}

// Reads through the field and not the item, so each use also checks that the cursor and the data
// event agree.
String Name(TInvestigateDataset& ds) { return ds.FieldByName(u"Name").AsString(); }

}  // namespace

TEST(InvestigateDataset, OpenNeedsTheRecordCountEvent) {
  TInvestigateDataset ds;
  try {
    ds.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message, u"OnGetRecordCount not assigned");
  }
  // A refused Open must leave the dataset closed, not half open.
  EXPECT_FALSE(ds.Active());
}

// Record numbers start at 1, so 0 is free to mean that there is no record. Opening an empty list
// raises nothing, moving has no effect, and fields read as null.
TEST(InvestigateDataset, EmptyListHasRecordNumberZeroAndDoesNotMove) {
  ListCollector c({});
  Bound b(c);
  b.ds.Open();
  EXPECT_EQ(b.ds.RecordCount(), 0);
  EXPECT_EQ(b.ds.RecNo(), 0);
  EXPECT_FALSE(b.ds.IsCursorOpen());
  EXPECT_TRUE(b.ds.IsEmpty());
  b.ds.Next();
  b.ds.Prior();
  EXPECT_EQ(b.ds.RecNo(), 0);
  EXPECT_TRUE(b.ds.Eof());
  EXPECT_TRUE(b.ds.FieldByName(u"Name").IsNull());
}

// Record numbers count from 1 and bookmarks from 0: record 2 has bookmark 1, and bookmark 4 leads
// to the fifth record.
TEST(InvestigateDataset, CursorRecNoAndBookmarks) {
  ListCollector c = Five();
  Bound b(c);
  b.ds.Open();
  EXPECT_EQ(b.ds.RecordCount(), 5);
  EXPECT_EQ(Name(b.ds), u"alpha");
  EXPECT_EQ(b.ds.FieldByName(u"Num").Value().AsInteger(), 0);
  b.ds.Next();
  b.ds.Next();
  EXPECT_EQ(b.ds.RecNo(), 3);
  EXPECT_EQ(Name(b.ds), u"gamma");
  b.ds.Last();
  EXPECT_EQ(Name(b.ds), u"delta");
  b.ds.Next();
  EXPECT_TRUE(b.ds.Eof());
  EXPECT_EQ(Name(b.ds), u"delta");  // stays on the last record

  // 0 and 6 lie just outside the range 1 to 5. SetRecNo ignores them silently, whereas
  // GotoBookmark raises for a position that does not exist.
  for (Integer bad : {0, 6}) {
    b.ds.SetRecNo(bad);
    EXPECT_EQ(b.ds.RecNo(), 5);
  }
  b.ds.SetRecNo(2);
  EXPECT_EQ(Name(b.ds), u"Beta");
  EXPECT_EQ(b.ds.GetBookmark(), 1);

  b.ds.GotoBookmark(4);
  EXPECT_EQ(Name(b.ds), u"delta");
  try {
    b.ds.GotoBookmark(5);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message, u"Bookmark 5 not found");
  }
  EXPECT_THROW(b.ds.GotoBookmark(-1), EDatabaseError);
  // Neither failed jump has moved the cursor.
  EXPECT_EQ(Name(b.ds), u"delta");
}

// Filtering acts on movement only. Beta and Bingo are passed over, but RecordCount still comes
// from the event and stays 5, so it must not be used as the number of visible records.
TEST(InvestigateDataset, FilterSkipsRejectedRecordsButNotTheCount) {
  ListCollector c = Five();
  Bound b(c);
  b.ds.Filtered = true;
  // The callback reads the candidate through the dataset itself, so the fields must already show
  // the record being judged.
  b.ds.OnFilterRecord = [](TInvestigateDataset& d, bool& accept) {
    accept = d.FieldByName(u"Name").AsString()[0] != u'B';
  };
  b.ds.Open();
  std::vector<String> seen;
  for (b.ds.First(); !b.ds.Eof(); b.ds.Next()) seen.push_back(Name(b.ds));
  EXPECT_EQ(seen, (std::vector<String>{u"alpha", u"gamma", u"delta"}));
  EXPECT_EQ(b.ds.RecordCount(), 5);
  // The loop ended at Eof with delta still current, so one step back starts from delta.
  b.ds.Prior();
  EXPECT_EQ(Name(b.ds), u"gamma");  // "Bingo" is skipped backwards too
  // A refresh after the filter changed leaves a rejected record.
  b.ds.OnFilterRecord = [](TInvestigateDataset& d, bool& accept) {
    accept = d.FieldByName(u"Name").AsString() != u"gamma";
  };
  // The cursor stands on gamma, which the new filter rejects, so the refresh moves on to the next
  // accepted record. Bingo passes now, since the old filter has been replaced.
  b.ds.Refresh();
  EXPECT_EQ(Name(b.ds), u"Bingo");
}

TEST(InvestigateDataset, LocateOnSingleByteAndWideFields) {
  ListCollector c = Five();
  Bound b(c);
  b.ds.Open();
  // Partial, case-insensitive key on the single-byte field.
  EXPECT_TRUE(b.ds.Locate(u"Ansi", Variant(String(u"bi")), loPartialKey | loCaseInsensitive));
  EXPECT_EQ(Name(b.ds), u"Bingo");
  EXPECT_FALSE(b.ds.Locate(u"Ansi", Variant(String(u"bi")), loPartialKey));
  EXPECT_EQ(Name(b.ds), u"Bingo");  // not found: the position is kept
  // The options do not apply to a wide-string field: only the exact value matches.
  b.ds.First();
  EXPECT_FALSE(b.ds.Locate(u"Name", Variant(String(u"ga")), loPartialKey | loCaseInsensitive));
  EXPECT_FALSE(b.ds.Locate(u"Name", Variant(String(u"GAMMA")), loCaseInsensitive));
  EXPECT_EQ(Name(b.ds), u"alpha");
  EXPECT_TRUE(b.ds.Locate(u"Name", Variant(String(u"gamma")), 0));
  EXPECT_EQ(b.ds.RecNo(), 3);
  // Two key fields.
  EXPECT_TRUE(b.ds.Locate(u"Name;Num", {Variant(String(u"delta")), Variant(40)}, 0));
  EXPECT_FALSE(b.ds.Locate(u"Name;Num", {Variant(String(u"delta")), Variant(30)}, 0));
  EXPECT_THROW(b.ds.Locate(u"NoSuchField", Variant(1), 0), EDatabaseError);
}

// Num 30 belongs to the fourth record, and the results come in the order of the requested names. A
// miss gives a single Boolean false instead, so a caller must check the kind of the first value
// before using it.
TEST(InvestigateDataset, LookupLeavesTheCursorWhereItWas) {
  ListCollector c = Five();
  Bound b(c);
  b.ds.Open();
  b.ds.SetRecNo(2);
  auto found = b.ds.Lookup(u"Num", {Variant(30)}, u"Name;Ansi");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(VarToStr(found[0]), u"Bingo");
  EXPECT_EQ(b.ds.RecNo(), 2);
  auto none = b.ds.Lookup(u"Num", {Variant(31)}, u"Name");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].VType(), varBoolean);
  EXPECT_FALSE(none[0].AsBoolean());
  EXPECT_EQ(Name(b.ds), u"Beta");
}

TEST(InvestigateDataset, ReadOnly) {
  ListCollector c = Five();
  Bound b(c);
  b.ds.Open();
  EXPECT_FALSE(b.ds.CanModify());
  EXPECT_THROW(b.ds.Edit(), EDatabaseError);
  EXPECT_THROW(b.ds.Insert(), EDatabaseError);
  EXPECT_THROW(b.ds.Delete(), EDatabaseError);
  int v = 7;
  // Unlike Edit, Insert and Delete, this write raises nothing and is simply dropped; both the
  // field and the item behind it keep their 0.
  b.ds.SetFieldData(b.ds.FieldByName(u"Num"), &v);
  EXPECT_EQ(b.ds.FieldByName(u"Num").Value().AsInteger(), 0);
  EXPECT_EQ(c.Items->Items(0)->GetAttrAsString(u"Num"), u"0");
}

// One item holds a sample for each conversion. For large integers, empty or malformed text becomes
// null, but a plain integer field takes the item's integer default, so "oops" shows as -1. UID is
// served from the item itself, not from its attributes.
TEST(InvestigateDataset, ItemFieldDataByType) {
  String longText(150, u'x');
  ListCollector c({{{u"Txt", longText},
                    {u"Big", u"12345678901"},
                    {u"Empty", u""},
                    {u"Bad", u"1z"},
                    {u"Flag", u"Y"},
                    {u"N", u"oops"}}});
  Bound b(c);
  AddFieldDef(b.ds, u"Txt", ftWideString, 100);
  AddFieldDef(b.ds, u"Big", ftLargeint, 0);
  AddFieldDef(b.ds, u"Empty", ftLargeint, 0);
  AddFieldDef(b.ds, u"Bad", ftLargeint, 0);
  AddFieldDef(b.ds, u"Flag", ftBoolean, 0);
  AddFieldDef(b.ds, u"N", ftInteger, 0);
  AddFieldDef(b.ds, u"UID", ftWideString, 40);
  AddFieldDef(b.ds, u"Txt", ftInteger, 0);  // a name that exists is not added again
  b.ds.Open();
  EXPECT_EQ(b.ds.FieldByName(u"Txt").AsString(), String(100, u'x'));  // cut to its size
  // 12345678901 is above the 32-bit maximum of 2147483647, so it would be damaged by any step
  // through a plain integer.
  EXPECT_EQ(b.ds.FieldByName(u"Big").Value().AsInt64(), 12345678901LL);
  EXPECT_TRUE(b.ds.FieldByName(u"Empty").IsNull());
  EXPECT_TRUE(b.ds.FieldByName(u"Bad").IsNull());
  EXPECT_TRUE(b.ds.FieldByName(u"Flag").Value().AsBoolean());
  EXPECT_EQ(b.ds.FieldByName(u"N").Value().AsInteger(), -1);
  EXPECT_EQ(b.ds.FieldByName(u"UID").AsString(), c.Items->Items(0)->UID);

  TField& txt = b.ds.FieldByName(u"Txt");
  // The list has one item, so index 1 is past its end. The function answers false here, where the
  // list's own accessor would raise.
  EXPECT_FALSE(GetItemFieldData(c, 1, txt, TBytes(400).data()));  // no such item
  EXPECT_FALSE(GetItemFieldData(c, 0, txt, nullptr));             // no buffer
}

// A list window's configuration chooses each field's type and size, and the cell buffer holds
// what they give room for: a UID field that is not text (room for a number) and a text field of a
// negative size get no value, and nothing is written past the room.
TEST(InvestigateDataset, FieldsWithoutRoomForTheirTextGetNoValue) {
  std::vector<std::vector<std::pair<String, String>>> rows(1);
  rows[0].emplace_back(u"Name", u"a name longer than four bytes");
  ListCollector c(rows);
  c.Refresh();
  ASSERT_GT(c.Items->Items(0)->UID.size(), 4u);
  TInvestigateDataset ds;
  // The fields are built directly, without opening the dataset, so that unusual types and sizes
  // reach the function unaltered. An integer field has room for 4 bytes, far less than the text of
  // a UID.
  TField uidNumber(&ds, TFieldDef{u"UID", ftInteger, 0}, 1);
  TField negative(&ds, TFieldDef{u"Name", ftWideString, -2}, 2);
  for (TField* f : {&uidNumber, &negative}) {
    SCOPED_TRACE(UTF8Encode(f->FieldName));
    // The first 4 bytes are the room of a number, and the 200 behind them reveal an overrun. The
    // count must come back as 204, which proves that not one byte was changed.
    TBytes buf(4 + 200, 0xCC);
    EXPECT_FALSE(GetItemFieldData(c, 0, *f, buf.data()));
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0xCC), 204);
  }
}

// A field defined beforehand wins: BinFile keeps its size of 10 and its first place, and the
// standard set is added behind it without a duplicate. A window can therefore set its own sizes,
// provided it does so before this call.
TEST(InvestigateDataset, StandardFileFields) {
  TInvestigateDataset ds;
  AddFieldDef(ds, u"BinFile", ftWideString, 10);
  AddStdFileFieldDefs(ds);
  ASSERT_EQ(ds.FieldDefs.size(), 24u);
  EXPECT_EQ(ds.FieldDefs[0].Name, u"BinFile");
  EXPECT_EQ(ds.FieldDefs[0].Size, 10);
  EXPECT_EQ(ds.FieldDefs[1].Name, u"UID");
  EXPECT_EQ(ds.FieldDefs.back().Name, u"IsDLL");
  // The look-up ignores case, and Size is a 64-bit field, so files beyond 2 GB fit.
  EXPECT_EQ(ds.FieldDefs[ds.IndexOfFieldDef(u"size")].DataType, ftLargeint);
}
