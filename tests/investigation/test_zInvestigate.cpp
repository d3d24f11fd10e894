// The collector model: attribute names and typed values, the attribute rule string, the item list
// (index errors, UIDs, sorting), the file facts of an item's file, the XML file facts, and the
// collector base (command line to items, quarantine, web look-ups, the XML section shape).

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/zEngineContext.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "investigation/zInvestigate.h"
#include "investigation/zParserAR.h"
#include "platform/WinShell.h"
#include "rtl/SysUtils.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// A minimal concrete collector. Refresh puts nothing into Items, so each test adds what it needs
// afterwards, and CreateXMLReport hands WriteXMLSection a tag and a callback that supplies the
// collector's own attributes.
class TTestCollector : public TBaseInvestigate {
 public:
  bool Refresh() override {
    Items->Clear();
    DefQRComment = u"$QVT0001";
    return true;
  }
  // The result is false even though the section has been written, so a caller has to look at
  // ALines and not at the return value.
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override {
    WriteXMLSection(ALines, AHideGoodFiles, u"AUTORUN", true, true,
                    [](const TInvestigateItem& item, String& text) {
                      // AttrAsXMLValue gives an empty text for a missing or blank RegKey, and
                      // AppendWithBlank then adds nothing, so such an item gets no stray blank in
                      // its line.
                      AppendWithBlank(text, item.AttrAsXMLValue(u"RegKey"));
                    });
    return false;
  }
};

// The item has exactly one attribute and a fresh UID. The caller owns it until it passes the
// pointer on, here to the list's Add.
std::unique_ptr<TInvestigateItem> ItemWith(const String& name, const Variant& value) {
  auto item = std::make_unique<TInvestigateItem>();
  item->SetAttr(name, value);
  return item;
}

}  // namespace

// Names are normalised both when set and when looked up: "  binfile ", "BinFile" and " BinFile"
// all meet at BINFILE. That is why three set calls below leave only two attributes.
TEST(InvestigateItem, NamesAreUpperCasedTrimmedAndKeepTheirPlace) {
  TInvestigateItem item;
  item.SetAttrAsString(u"  binfile ", u"C:\\a.exe");
  item.SetAttrAsInt(u"Enabled", 1);
  EXPECT_TRUE(item.AttrExists(u"BINFILE"));
  EXPECT_TRUE(item.AttrExists(u" BinFile"));
  EXPECT_EQ(item.Attr(0).AttrName, u"BINFILE");
  // a second set replaces the value in place
  item.SetAttrAsString(u"BinFile", u"C:\\b.exe");
  ASSERT_EQ(item.AttrCount(), 2);
  EXPECT_EQ(item.Attr(0).AttrName, u"BINFILE");
  EXPECT_EQ(item.GetAttrAsString(u"binfile"), u"C:\\b.exe");
  item.Clear();
  EXPECT_EQ(item.AttrCount(), 0);
}

// The stored kind and the reader are independent, since each reader converts on the way out. A
// maintainer who changes a default must remember that callers cannot tell a missing name from a
// value equal to that default.
TEST(InvestigateItem, TypedReadersAndTheirDefaults) {
  TInvestigateItem item;
  item.SetAttrAsString(u"Text", u"abc");
  item.SetAttrAsString(u"NumText", u"42");
  item.SetAttrAsInt(u"Two", 2);
  item.SetAttrAsInt(u"Minus", -5);
  item.SetAttrAsBool(u"Flag", true);
  item.SetAttrAsBool(u"Off", false);
  item.SetAttrAsDword(u"Big", 0xFFFFFFF0u);
  item.SetAttrAsDateTime(u"When", EncodeDateTime(2024, 3, 5, 7, 8, 9, 0));

  // Text that is no number reads as -1, the same result as a missing name. The boolean reader
  // follows the sign in these samples: 2 is true, while -5 and the unreadable "abc" are false.
  EXPECT_EQ(item.GetAttrAsInt(u"Text"), -1);
  EXPECT_FALSE(item.GetAttrAsBool(u"Text"));
  EXPECT_EQ(item.GetAttrAsInt(u"NumText"), 42);
  EXPECT_TRUE(item.GetAttrAsBool(u"Two"));
  EXPECT_FALSE(item.GetAttrAsBool(u"Minus"));
  // A boolean is kept as a byte of 1 or 0, so its text form is a digit and not a word such as
  // True.
  EXPECT_EQ(item.GetAttrAsString(u"Flag"), u"1");
  EXPECT_EQ(item.GetAttrAsString(u"Off"), u"0");
  EXPECT_TRUE(item.GetAttrAsBool(u"Flag"));
  EXPECT_FALSE(item.GetAttrAsBool(u"Off"));
  // 0xFFFFFFF0 is 4294967280, above the signed 32-bit maximum of 2147483647, so it needs an
  // unsigned kind to come back unchanged.
  EXPECT_EQ(item.GetAttrAsDword(u"Big"), 0xFFFFFFF0u);
  // Worked through: 4294967296 - 5 = 4294967291, which is 0xFFFFFFFB.
  EXPECT_EQ(item.GetAttrAsDword(u"Minus"), 0xFFFFFFFBu);  // the low 32 bits
  // Unlike the integer and date readers, this one raises on text that is no number. Only a missing
  // name gives its default of 0.
  EXPECT_THROW(item.GetAttrAsDword(u"Text"), EVariantError);
  // the date is stored as its text
  EXPECT_EQ(item.GetAttr(u"When").VType(), varUString);
  // The text is day first and stops at whole seconds. The sample time has 0 milliseconds, so
  // reading it back gives the same date value.
  EXPECT_EQ(item.GetAttrAsString(u"When"), u"05.03.2024 07:08:09");
  EXPECT_DOUBLE_EQ(item.GetAttrAsDateTime(u"When"), EncodeDateTime(2024, 3, 5, 7, 8, 9, 0));
  EXPECT_EQ(item.GetAttrAsDateTime(u"Text"), 0);
  // missing names
  EXPECT_EQ(item.GetAttrAsInt(u"None"), -1);
  EXPECT_EQ(item.GetAttrAsDword(u"None"), 0u);
  EXPECT_EQ(item.GetAttrAsString(u"None"), u"");
  EXPECT_FALSE(item.GetAttrAsBool(u"None"));
  EXPECT_EQ(item.GetAttrAsDateTime(u"None"), 0);
  // stored kinds
  EXPECT_EQ(item.GetAttr(u"Flag").VType(), varByte);
  EXPECT_EQ(item.GetAttr(u"Two").VType(), varInteger);
  EXPECT_EQ(item.GetAttr(u"Big").VType(), varLongWord);
}

// A rule string lists names separated by commas, each with an optional type after a colon, and
// passes when all the named attributes exist. The type is not held against the value: BinFile:X
// passes just as BinFile:S does. A wholly blank string fails, although a string of nothing but
// empty elements passes.
TEST(InvestigateItem, AttributeRuleStrings) {
  TInvestigateItem item;
  item.SetAttrAsString(u"BinFile", u"C:\\a.exe");
  item.SetAttrAsInt(u"Enabled", 1);
  item.SetAttrAsString(u"RegRoot", u"HKEY_LOCAL_MACHINE");
  item.SetAttrAsString(u"RegKey", u"Software\\Run");
  struct Case {
    const char16_t* rules;
    bool expected;
  } cases[] = {
      {u"", false},
      {u"   ", false},
      {u" , ", true},  // only empty elements
      {u":S", false},  // the empty name does not exist
      {u"BinFile", true},
      {u"BinFile:X", true},
      {u"binfile:S", true},
      {u"Enabled:N, RegRoot:S, RegKey:S", true},
      {u"Enabled:N, RegRoot:S, RegKey:S, CLSID:S", false},
      {u"CLSID:S,BinFile:S", false},
      {u" RegRoot : S ,, RegKey:S ,", true},
  };
  // The last row splits into RegRoot, an empty element, RegKey and another empty one. The empty
  // ones are skipped and the names trimmed, so it passes. The rule text is streamed into the
  // message so that a failure names its row.
  for (const Case& c : cases) EXPECT_EQ(item.Validate(c.rules), c.expected) << UTF8Encode(c.rules);
}

// The UID identifies one item object, so a copy keeps its own; otherwise a look-up by UID could
// not tell the copy from its source.
TEST(InvestigateItem, AssignCopiesAttributesButNotTheUID) {
  TInvestigateItem a, b;
  // 38 characters are 32 hex digits, 4 hyphens and 2 braces. Upper case matters because
  // GetItemByUID compares the case exactly.
  EXPECT_EQ(a.UID.size(), 38u);
  EXPECT_EQ(a.UID, UpperCase(a.UID));
  EXPECT_EQ(a.UID.front(), u'{');
  EXPECT_NE(a.UID, b.UID);
  a.SetAttrAsString(u"BinFile", u"x");
  a.SetAttrAsInt(u"Enabled", 0);
  b.SetAttrAsString(u"Old", u"gone");
  // Assign replaces the whole attribute set and does not merge: Old disappears, and the order of
  // the source is taken over.
  b.Assign(a);
  EXPECT_FALSE(b.AttrExists(u"Old"));
  ASSERT_EQ(b.AttrCount(), 2);
  EXPECT_EQ(b.Attr(0).AttrName, u"BINFILE");
  EXPECT_EQ(b.GetAttrAsInt(u"Enabled"), 0);
  EXPECT_NE(a.UID, b.UID);
}

// The pieces come out in a fixed order, whatever the order in which the attributes were set. IsDLL
// is set first here and written last, and BinFile is set late and written first as File.
TEST(InvestigateItem, XMLValuesAndFileFactsInTheirOrder) {
  TInvestigateItem item;
  EXPECT_EQ(item.GenerateXMLFileInfo(), u"");  // no BinFile
  item.SetAttrAsString(u"IsDLL", u"0");
  item.SetAttrAsString(u"ProductName", u"P&Q");
  item.SetAttrAsString(u"MD5", u"ABC");
  item.SetAttrAsString(u"Descr", u"not written");
  item.SetAttrAsString(u"SHA1", u"   ");  // blank: no piece
  // A Signed of 0 suppresses both Signed and SignN, even though a signer name is present.
  // NationalName of 0 is likewise left out, whereas a CheckResult of -1 is written as it stands.
  item.SetAttrAsInt(u"Signed", 0);
  item.SetAttrAsString(u"SignN", u"Signer");
  item.SetAttrAsInt(u"NationalName", 0);
  item.SetAttrAsString(u"BinFile", u"C:\\a \"b\".exe");
  item.SetAttrAsInt(u"CheckResult", -1);
  EXPECT_EQ(item.AttrAsXMLValue(u"SHA1"), u"");
  EXPECT_EQ(item.AttrAsXMLValue(u"None"), u"");
  // The second argument is the name used in the XML in place of the attribute's own. Quotes inside
  // the value are escaped, since the value itself stands in quotes.
  EXPECT_EQ(item.AttrAsXMLValue(u"BinFile", u"File"), u"File=\"C:\\a &quot;b&quot;.exe\"");
  // Appended in place as AppendWithBlank appends the value: a blank before it after a text that
  // is not blank, nothing for a missing or blank attribute.
  for (const String start : {u"", u" ", u"x"}) {
    for (StringView name : {u"SHA1", u"None", u"BinFile", u"CheckResult", u"ProductName"}) {
      String made = start, joined = start;
      item.AppendAttrAsXMLValue(made, name, u"N");
      AppendWithBlank(joined, item.AttrAsXMLValue(name, u"N"));
      EXPECT_EQ(made, joined) << UTF8Encode(String(name));
    }
  }
  EXPECT_EQ(item.GenerateXMLFileInfo(),
            u"File=\"C:\\a &quot;b&quot;.exe\" CheckResult=\"-1\" MD5=\"ABC\" Product=\"P&amp;Q\" "
            u"IsDLL=\"0\"");
  // Only the two flags change. Signed and SignN now appear between MD5 and Product, and
  // NationalName is written as Y and not as its stored 1.
  item.SetAttrAsInt(u"Signed", 1);
  item.SetAttrAsInt(u"NationalName", 1);
  EXPECT_EQ(item.GenerateXMLFileInfo(),
            u"File=\"C:\\a &quot;b&quot;.exe\" CheckResult=\"-1\" MD5=\"ABC\" Signed=\"1\" "
            u"SignN=\"Signer\" "
            u"Product=\"P&amp;Q\" NationalName=\"Y\" IsDLL=\"0\"");
}

// Covers the list's handling of null items, bad indexes, exact UID matching and sorting. Items are
// named b, d, a, c and one has no name, so neither sort direction starts out already in order.
TEST(InvestigateItems, IndexesUIDsExchangeAndSort) {
  TInvestigateItems list;
  // A null item is dropped silently, so the list never holds an empty slot from this call.
  list.Add(nullptr, false);
  EXPECT_EQ(list.Count(), 0);
  // Sort reports false when there is nothing to order: here with no items, and at the end of the
  // test with one.
  EXPECT_FALSE(list.Sort(u"Name", false));
  for (const char16_t* n : {u"b", u"d", u"a", u"c"}) list.Add(ItemWith(u"Name", String(n)), false);
  list.Add(std::make_unique<TInvestigateItem>(), false);  // no Name: sorts as empty text
  ASSERT_EQ(list.Count(), 5);
  try {
    list.Items(-1);
    // Reached only if no exception was raised; without it a missing range check would pass
    // unnoticed.
    FAIL();
  } catch (const ERangeError& e) {
    EXPECT_EQ(e.Message, u"TInvestigateItems index < 0");
  }
  try {
    // With five items the valid indexes are 0 to 4, so an index equal to Count must raise too.
    list.Items(5);
    FAIL();
  } catch (const ERangeError& e) {
    EXPECT_EQ(e.Message, u"TInvestigateItems index > Count");
  }
  const String uid = list.Items(2)->UID;
  EXPECT_EQ(list.GetItemByUID(uid), list.Items(2));
  EXPECT_EQ(list.GetItemByUID(LowerCase(uid)), nullptr);
  EXPECT_EQ(list.GetItemByUID(u""), nullptr);
  // The result is false although the exchange takes place, so the UID now found at position 0 is
  // what shows the effect.
  EXPECT_FALSE(list.ExchangeItems(0, 2));
  EXPECT_EQ(list.Items(0)->UID, uid);
  list.ExchangeItems(0, 9);  // invalid: nothing happens
  EXPECT_EQ(list.Items(0)->UID, uid);

  // Each name is followed by a bar, which makes the nameless item visible: it leads as a lone bar
  // in ascending order and leaves a doubled bar at the end in descending order.
  auto order = [&list]() {
    String s;
    for (int i = 0; i < list.Count(); ++i) s += list.Items(i)->GetAttrAsString(u"Name") + u"|";
    return s;
  };
  EXPECT_TRUE(list.Sort(u"name", false));
  EXPECT_EQ(order(), u"|a|b|c|d|");
  EXPECT_TRUE(list.Sort(u"Name", true));
  EXPECT_EQ(order(), u"d|c|b|a||");

  TInvestigateItems one;
  one.Add(ItemWith(u"Name", u"x"), false);
  EXPECT_FALSE(one.Sort(u"Name", false));
}

// Gives each test a simulated machine with three small files on drive C, so that file facts are
// read from known contents and not from the real disk.
class FileFactsTest : public ::testing::Test {
 protected:
  FileFactsTest() : sim(dir / "m") {
    // This content is 15 bytes long, the number the Size check relies on. Changing the text means
    // changing that expectation.
    sim.File('C', "Tools/run.exe", "MZ-some-program");
    sim.File('C', "Tools/other.exe", "MZ-other");
    sim.File('C', "Программы/x.exe", "MZ");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
  }
  // ParserAR and the SHA1 setting are global, so they are put back here; otherwise a test that
  // sets them would change the outcome of later ones.
  ~FileFactsTest() override {
    EngineContext().ParserAR.reset();
    ShellSettings().SHA1 = false;
  }
  // The order of these members matters. sim is built from dir, and destruction runs in reverse, so
  // the machine goes first and the directory last.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

TEST_F(FileFactsTest, AnExistingFileGetsItsFacts) {
  ShellSettings().SHA1 = true;
  TInvestigateItem item;
  // The surrounding blanks are deliberate: the path must still lead to the file, as BinFileExists
  // and Size show.
  item.SetAttrAsString(u"BinFile", u"  C:\\Tools\\run.exe ");
  // A value set beforehand is overwritten by the collected one, so a collector cannot keep its own
  // Is64txt across this call.
  item.SetAttrAsString(u"Is64txt", u"set by the collector");
  // The result is false even for an existing file whose facts are all gathered, so it does not
  // signal success.
  EXPECT_FALSE(item.CollectFileInfo());
  EXPECT_EQ(item.GetAttrAsInt(u"Is64"), 0);
  EXPECT_EQ(item.GetAttrAsString(u"Is64txt"), u"x32");
  EXPECT_EQ(item.GetAttrAsInt(u"NationalName"), 0);
  EXPECT_EQ(item.GetAttrAsInt(u"BinFileExists"), 1);
  EXPECT_EQ(item.GetAttrAsInt(u"CheckResult"), -1);  // no clean-file list
  EXPECT_EQ(item.GetAttrAsInt(u"Size"), 15);
  const String attr = item.GetAttrAsString(u"Attr");
  ASSERT_EQ(attr.size(), 4u);
  EXPECT_EQ(UpperCase(attr), u"RSAH");
  // Digests are kept as hex text, two characters a byte: 16 bytes give 32 for MD5 and 20 bytes
  // give 40 for SHA1.
  EXPECT_EQ(item.GetAttrAsString(u"MD5").size(), 32u);
  EXPECT_EQ(item.GetAttrAsString(u"SHA1").size(), 40u);
  EXPECT_NE(item.GetAttrAsDateTime(u"ChangeDate"), 0);
  EXPECT_FALSE(item.AttrExists(u"Signed"));       // SignCheck is off
  EXPECT_FALSE(item.AttrExists(u"FileVersion"));  // no version information
  // The file starts with MZ but has no PE header behind it, so the first two letters alone do not
  // make it a PE file.
  EXPECT_EQ(item.GetAttrAsInt(u"IsPE"), 0);
  EXPECT_EQ(item.GetAttrAsInt(u"IsDLL"), 0);
  // an item without BinFile gets only the view
  TInvestigateItem bare;
  bare.CollectFileInfo();
  EXPECT_EQ(bare.AttrCount(), 2);
}

// A result of 0 or above that was set earlier survives, whether or not the file exists. A negative
// or unset one is worked out anew: -2 for a missing file and -1 for one that exists but is not
// known, so a stale -2 turns into -1 once the file is there.
TEST_F(FileFactsTest, CheckResultOfMissingAndFlaggedFiles) {
  struct Case {
    const char16_t* file;
    int before;  // -100: not set
    int after;
    int exists;
  } cases[] = {
      {u"C:\\Tools\\missing.exe", -100, -2, 0}, {u"C:\\Tools\\missing.exe", -1, -2, 0},
      {u"C:\\Tools\\missing.exe", 3, 3, 0},     {u"C:\\Tools\\run.exe", 3, 3, 1},
      {u"C:\\Tools\\run.exe", 0, 0, 1},         {u"C:\\Tools\\run.exe", -2, -1, 1},
  };
  for (const Case& c : cases) {
    TInvestigateItem item;
    item.SetAttrAsString(u"BinFile", c.file);
    // -100 is a marker of this table only and is never stored, which lets a row start with no
    // CheckResult at all.
    if (c.before != -100) item.SetAttrAsInt(u"CheckResult", c.before);
    item.CollectFileInfo();
    EXPECT_EQ(item.GetAttrAsInt(u"CheckResult"), c.after) << UTF8Encode(c.file) << " " << c.before;
    EXPECT_EQ(item.GetAttrAsInt(u"BinFileExists"), c.exists);
  }
}

TEST_F(FileFactsTest, NonAsciiPathIsMarked) {
  TInvestigateItem item;
  item.SetAttrAsString(u"BinFile", u"C:\\Программы\\x.exe");
  item.CollectFileInfo();
  EXPECT_EQ(item.GetAttrAsInt(u"NationalName"), 1);
  EXPECT_EQ(item.GetAttrAsInt(u"BinFileExists"), 1);
  EXPECT_NE(item.GenerateXMLFileInfo().find(u"NationalName=\"Y\""), String::npos);
}

TEST_F(FileFactsTest, CommandLineBecomesOneItemPerFile) {
  // The rule is pushed straight into the parser's list, so the test depends on this one level
  // rule.
  EngineContext().ParserAR = MakeOwnedNew<TParserAR>(u"C:\\BASE\\");
  TParserARRule level;
  level.ParseMode = PAR_LEVEL;
  level.DR = 5;
  // The pattern matches the whole command line through its second file, which is how the
  // whole-line item gets the rule's level of 5.
  level.SampleTxt = u"*other.exe*";
  EngineContext().ParserAR->ParserARRules.push_back(level);

  TTestCollector c;
  c.Refresh();
  auto item = std::make_unique<TInvestigateItem>();
  item->SetAttrAsString(u"BinFile", u"C:\\Tools\\run.exe C:\\Tools\\other.exe");
  item->SetAttrAsString(u"RegKey", u"Software\\Run");
  // Saved now because the call below empties the pointer.
  const String uid = item->UID;
  // The pointer is taken by reference and consumed, so the caller must not use the item
  // afterwards, whatever the result.
  EXPECT_TRUE(c.AddCmdLineItem(item));
  EXPECT_EQ(item, nullptr);
  ASSERT_EQ(c.Items->Count(), 3);
  // the whole line with the level, then each file
  EXPECT_EQ(c.Items->Items(0)->GetAttrAsString(u"BinFile"),
            u"C:\\Tools\\run.exe C:\\Tools\\other.exe");
  EXPECT_EQ(c.Items->Items(0)->GetAttrAsInt(u"CheckResult"), 5);
  EXPECT_EQ(c.Items->Items(1)->GetAttrAsString(u"BinFile"), u"C:\\Tools\\run.exe");
  EXPECT_EQ(c.Items->Items(2)->GetAttrAsString(u"BinFile"), u"C:\\Tools\\other.exe");
  for (int i = 0; i < 3; ++i) {
    // The resulting items inherit the other attributes of the source but not its UID, so each can
    // be addressed separately.
    EXPECT_EQ(c.Items->Items(i)->GetAttrAsString(u"RegKey"), u"Software\\Run");
    EXPECT_NE(c.Items->Items(i)->UID, uid);
  }
  EXPECT_EQ(c.Items->Items(1)->GetAttrAsInt(u"BinFileExists"), 1);  // facts collected
  EXPECT_NE(c.Items->Items(1)->UID, c.Items->Items(2)->UID);

  // a line that names no file yields no item, and the item passed in is gone too
  auto none = std::make_unique<TInvestigateItem>();
  none->SetAttrAsString(u"BinFile", u"   ");
  EXPECT_FALSE(c.AddCmdLineItem(none));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(c.Items->Count(), 3);

  // the XML section: the full good count even when the good items are hidden
  c.Items->Items(1)->SetAttrAsInt(u"CheckResult", 0);
  TStringList lines;
  c.CreateXMLReport(lines, true);
  ASSERT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines[0], u" <AUTORUN GoodFilesCount=\"1\">");
  // rfind with position 0 can match only at the very start, so this is a test for a prefix.
  EXPECT_EQ(lines[1].rfind(u"  <ITEM File=\"C:\\Tools\\run.exe C:\\Tools\\other.exe\"", 0), 0u)
      << UTF8Encode(lines[1]);
  EXPECT_NE(lines[1].find(u" RegKey=\"Software\\Run\" />"), String::npos);
  EXPECT_EQ(lines[3], u" </AUTORUN>");
}

TEST(BaseInvestigate, OperationsByUID) {
  std::vector<String> opened;
  // The handler stands in for the shell: it records the target and reports success without opening
  // anything. It holds a reference to the local vector, so it has to be removed before the vector
  // goes out of scope.
  platform::SetShellOpenHandler(
      [&opened](const String&, const String& file, const String&, const String&, int) {
        opened.push_back(file);
        return true;
      });
  TTestCollector c;
  // Switches off the gathering of file facts, as this test sets up no simulated machine. It is
  // also why the item has no MD5 further down.
  c.CollectInfo = false;
  auto a = std::make_unique<TInvestigateItem>();
  a->SetAttrAsString(u"BinFile", u"C:\\Folder\\evil.exe");
  // The UID is read before the move, since afterwards the pointer no longer holds the item.
  const String uidA = a->UID;
  c.AddItem(std::move(a));
  auto b = std::make_unique<TInvestigateItem>();
  b->SetAttrAsString(u"Name", u"C:\\Folder\\");
  const String uidB = b->UID;
  c.AddItem(std::move(b));

  // not offered by the base
  EXPECT_EQ(c.DeleteItem(uidA), 2);
  EXPECT_EQ(c.EnableItem(uidA), 2);
  EXPECT_EQ(c.DisableItem(uidA), 2);
  EXPECT_EQ(c.RestoreItem(uidA), 2);
  EXPECT_FALSE(c.ItemAvailableOp(uidA));
  EXPECT_FALSE(c.DeleteByBinaryName(u"C:\\Folder\\evil.exe"));
  TStringList lines;
  // The qualified name bypasses the override in TTestCollector and reaches the base version, which
  // writes no lines.
  EXPECT_FALSE(c.TBaseInvestigate::CreateXMLReport(lines, false));
  EXPECT_FALSE(c.CreateHTMLReport(lines, false));
  EXPECT_EQ(lines.Count(), 0);

  // web look-ups
  EXPECT_EQ(c.WebSearchByName(u"BinFile", u"{no such}", 1), 1);
  EXPECT_EQ(c.WebSearchByName(u"Missing", uidA, 1), 1);
  EXPECT_EQ(c.WebSearchByName(u"Name", uidB, 1), 1);  // nothing after the last backslash
  // The number 4 gives 0 yet opens nothing, so a result of 0 does not prove that a page was
  // opened.
  EXPECT_EQ(c.WebSearchByName(u"BinFile", uidA, 4), 0);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(c.WebSearchByName(u"BinFile", uidA, 1), 0);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_NE(opened[0].find(u"evil.exe"), String::npos);
  EXPECT_EQ(opened[0].find(u"Folder"), String::npos);  // only the file name is searched
  EXPECT_EQ(c.WebRVWShowReport(uidA), 1);              // no MD5
  platform::SetShellOpenHandler(nullptr);

  // quarantine needs BinFile
  EXPECT_EQ(c.QurantineItem(uidB, u""), 1);
  EXPECT_EQ(c.QurantineItem(u"{no such}", u""), 1);
}
