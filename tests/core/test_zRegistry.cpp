/*
 * Drives TRegistry through opening, reading, writing, moving and deleting keys, once on a store in
 * memory and once on hive files, with the same expectations except where a test skips one of them.
 * The fixture installs the machine, and TRegistry objects then work on its store through the
 * registry API. Two globals, the extra access flags and the user SID, are picked up when a
 * TRegistry is constructed, so a test sets them before it creates the object. Later changes to the
 * flags leave existing objects alone. Failures are checked by the exact text of the exception.
 */
#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "core/zRegistry.h"
#include "platform/RegHive.h"
#include "platform/RegText.h"
#include "support/HiveWriter.h"
#include "support/RegMachine.h"
#include "support/TestSupport.h"

using platform::RegistryStore;

namespace {

// The user's hive is mounted at HKEY_USERS under this name, so HKEY_CURRENT_USER of the machine
// leads into that file.
const String kSid = u"S-1-5-21-100-200-300-1001";

// The same table runs on the memory store and on hive files (HKLM\SOFTWARE and the user's hive).
class RegistryTest : public ::testing::TestWithParam<bool> {
 protected:
  // Replaces the machine by a fresh one with or without a 32-bit view. In a hive run the new
  // machine also gets its own store, with an empty SOFTWARE hive and an empty user hive mounted in
  // it. SetUp calls it with false; a test that needs a 64-bit machine calls it again, and all keys
  // made before are gone.
  void Use(bool is64) {
    // The old machine has to go first. A plain assignment would build the new one while the old is
    // still in place and run the old destructor last.
    machine_.reset();
    machine_ = std::make_unique<testsupport::ScopedRegistryMachine>(is64, "", kSid);
    if (!GetParam()) return;
    auto store = std::make_unique<RegistryStore>();
    store->SetIs64(is64);
    store->SetUserSid(kSid);
    // Kept as a member so that the flushing test can open the same file a second time.
    softwareHive_ = dir_ / "SOFTWARE";
    for (auto& [file, at] :
         {std::pair<std::string, String>{softwareHive_, u"HKEY_LOCAL_MACHINE\\SOFTWARE"},
          {dir_ / "NTUSER.DAT", u"HKEY_USERS\\" + kSid}}) {
      ASSERT_TRUE(testsupport::WriteEmptyHive(file));
      String msg;
      auto hive = platform::OpenHiveFile(file, msg);
      ASSERT_TRUE(hive);
      // The store takes over the hive here; the local pointer is empty afterwards.
      store->Mount(at, std::move(hive));
    }
    machine_->SetStore(std::move(store));
  }
  void SetUp() override { Use(false); }
  // These globals outlive the fixture. Resetting them here also covers a test that an ASSERT ends
  // between setting and clearing a flag.
  void TearDown() override {
    RegDefaultExtAccesFlags = 0;
    RegDefaultUserSID.clear();
    RegDeleteKeyExWEntry = &win::RegDeleteKeyExW;
  }
  bool Hive() const { return GetParam(); }

  // Declared before machine_, and members are destroyed in reverse order, so the machine with its
  // mounted hives is gone before the folder with their files is removed.
  testsupport::TempDir dir_;
  std::string softwareHive_;
  std::unique_ptr<testsupport::ScopedRegistryMachine> machine_;
};

// Runs the call and returns the message of its registry exception. A call that raises nothing
// gives a marker text that matches no expected message; exceptions of other types pass through and
// fail the test.
template <class F>
String Raised(F f) {
  try {
    f();
  } catch (const ERegistryException& e) {
    return e.Message;
  }
  return u"<nothing raised>";
}

}  // namespace

// A path without a leading backslash starts at the open key, or at the root key when none is open.
// With a backslash it starts at the root key. CurrentPath is reported without that backslash and
// grows with each relative opening.
TEST_P(RegistryTest, PathsAreRelativeToTheOpenKeyOrAbsolute) {
  TRegistry r;
  EXPECT_EQ(r.RootKey(), win::HKEY_CURRENT_USER);
  EXPECT_EQ(r.Access(), win::KEY_ALL_ACCESS);
  ASSERT_TRUE(r.OpenKey(u"Software\\App", true));
  EXPECT_EQ(r.CurrentPath(), u"Software\\App");
  ASSERT_TRUE(r.OpenKey(u"Sub", true));
  EXPECT_EQ(r.CurrentPath(), u"Software\\App\\Sub");
  auto sub = r.CurrentKey();
  EXPECT_FALSE(r.OpenKey(u"Missing", false));  // the open key stays
  EXPECT_EQ(r.CurrentKey(), sub);
  EXPECT_EQ(r.CurrentPath(), u"Software\\App\\Sub");
  ASSERT_TRUE(r.OpenKey(u"\\Software", false));
  EXPECT_EQ(r.CurrentPath(), u"Software");
  EXPECT_TRUE(r.KeyExists(u"App\\Sub"));
  EXPECT_TRUE(r.KeyExists(u"\\Software\\App"));
  // App lies below Software, and the backslash makes the search start at the root key, so it is
  // not found although Software is the open key.
  EXPECT_FALSE(r.KeyExists(u"\\App"));
  r.CloseKey();
  EXPECT_EQ(r.CurrentKey(), nullptr);
  EXPECT_EQ(r.CurrentPath(), u"");
  EXPECT_TRUE(r.CreateKey(u"Software\\Made"));
  EXPECT_EQ(r.CurrentKey(), nullptr);  // created and closed again
  EXPECT_TRUE(r.KeyExists(u"Software\\Made"));
}

// Writes one value of each kind and checks type, size and content, then the failures. A missing
// value is not treated alike by the readers: ReadString gives an empty string and ReadBinaryData
// gives 0, while ReadInteger raises.
TEST_P(RegistryTest, ValuesOfEveryKind) {
  TRegistry r;
  r.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(r.OpenKey(u"SOFTWARE\\Vals", true));
  r.WriteString(u"S", u"text");
  r.WriteExpandString(u"E", u"%TEMP%");
  r.WriteInteger(u"I", -5);
  uint8_t bin[5] = {1, 2, 3, 4, 5};
  r.WriteBinaryData(u"B", bin, 5);
  // Four characters go in, a, 0, b, 0, and the writer adds the null that closes the list. That
  // makes five characters or 10 bytes, as GetDataSize and ReadMultiSZString confirm below.
  r.WriteMultySZString(u"M", String(u"a\0b\0", 4));
  // The length keeps the text behind the null when the value is written, but ReadString stops at
  // the first null and returns "one".
  String two(u"one\0two", 7);
  r.WriteString(u"Two", two);

  EXPECT_EQ(r.ReadString(u"S"), u"text");
  EXPECT_EQ(r.ReadString(u"E"), u"%TEMP%");
  EXPECT_EQ(r.ReadString(u"Two"), u"one");
  EXPECT_EQ(r.ReadString(u"Missing"), u"");
  EXPECT_EQ(r.ReadInteger(u"I"), -5);
  EXPECT_EQ(r.GetDataSize(u"M"), 10);
  EXPECT_EQ(r.ReadMultiSZString(u"M"), String(u"a\0b\0", 5));
  EXPECT_EQ(r.GetDataType(u"S"), rdString);
  EXPECT_EQ(r.GetDataType(u"E"), rdExpandString);
  EXPECT_EQ(r.GetDataType(u"I"), rdInteger);
  EXPECT_EQ(r.GetDataType(u"B"), rdBinary);
  EXPECT_EQ(r.GetDataType(u"M"), rdMultyString);
  EXPECT_EQ(r.GetDataType(u"Missing"), rdUnknown);
  EXPECT_EQ(r.GetDataSize(u"Missing"), -1);
  // Sizes are in bytes and include the terminator: four characters and a null, two bytes each,
  // make 10.
  EXPECT_EQ(r.GetDataSize(u"S"), 10);
  // A text's type and text in one question, as ReadString reads it, short or long, and the type
  // alone of any other value.
  const String longText(1000, u'x');
  r.WriteString(u"Long", longText);
  for (const auto& [name, type, text] : std::vector<std::tuple<String, TRegDataType, String>>{
           {u"S", rdString, u"text"},
           {u"E", rdExpandString, u"%TEMP%"},
           {u"Two", rdString, u"one"},
           {u"Long", rdString, longText},
           {u"I", rdInteger, u""},
           {u"M", rdMultyString, u""}}) {
    TRegDataType t = rdUnknown;
    // Starts with a leftover text, so the integer and the multiple string prove that the output is
    // emptied and not just left alone.
    String got = u"stale";
    EXPECT_TRUE(r.ReadTextValue(name, t, got)) << UTF8Encode(name);
    EXPECT_EQ(t, type) << UTF8Encode(name);
    EXPECT_EQ(got, text) << UTF8Encode(name);
  }
  TRegDataType missingType = rdString;
  String missing = u"stale";
  // A missing value also overwrites both outputs, so a caller that ignores the result does not go
  // on with old data.
  EXPECT_FALSE(r.ReadTextValue(u"Missing", missingType, missing));
  EXPECT_EQ(missingType, rdUnknown);
  EXPECT_EQ(missing, u"");
  TRegDataInfo info;
  EXPECT_TRUE(r.GetDataInfo(u"B", info));
  const Integer dataSize = info.DataSize;  // a copy: the packed record's member is not aligned
  EXPECT_EQ(dataSize, 5);
  // A four-byte size and a one-byte type without padding between or after them.
  EXPECT_EQ(sizeof(TRegDataInfo), 5u);
  uint8_t out[8] = {};
  // The answer is the stored size, not the size of the buffer, which has room for 8.
  EXPECT_EQ(r.ReadBinaryData(u"B", out, 8), 5);
  EXPECT_EQ(out[4], 5);
  EXPECT_EQ(r.ReadBinaryData(u"Missing", out, 8), 0);
  // Written as B and found as b: value names are compared without regard to case.
  EXPECT_TRUE(r.ValueExists(u"b"));
  EXPECT_TRUE(r.DeleteValue(u"B"));
  EXPECT_FALSE(r.DeleteValue(u"B"));
  EXPECT_FALSE(r.ValueExists(u"B"));

  // Failures raise with the value's name.
  EXPECT_EQ(Raised([&] { r.ReadString(u"I"); }), u"Invalid data type for 'I'");
  // The text needs 10 bytes and an integer has 4, so the query itself fails; that is why the
  // message differs from the one for a wrong type.
  EXPECT_EQ(Raised([&] { r.ReadInteger(u"S"); }), u"Failed to get data for 'S'");  // 10 bytes
  EXPECT_EQ(Raised([&] { r.ReadInteger(u"E2"); }), u"Failed to get data for 'E2'");
  r.WriteBinaryData(u"Big", bin, 5);
  // Five stored bytes do not fit a buffer of 4. This raises and does not return a shortened value.
  EXPECT_EQ(Raised([&] { r.ReadBinaryData(u"Big", out, 4); }), u"Invalid data type for 'Big'");
  EXPECT_EQ(Raised([&] { r.ReadBinaryData(u"S", out, 8); }), u"Invalid data type for 'S'");
  EXPECT_EQ(Raised([&] { r.ReadMultiSZString(u"S"); }), u"Invalid data type for 'S'");
  // Here a value of the wrong type yields the default, where ReadString above raises for the same
  // value.
  EXPECT_EQ(r.ReadStringDef(u"I", u"def"), u"def");
  r.CloseKey();
  // Without an open key there is nothing to write to, and this raises instead of being ignored.
  EXPECT_EQ(Raised([&] { r.WriteString(u"X", u"y"); }), u"Failed to set data for 'X'");
}

// Subkeys come back sorted without regard to case, so C follows b, while values keep the order in
// which they were written.
TEST_P(RegistryTest, NamesAndKeyInfo) {
  TRegistry r;
  ASSERT_TRUE(r.OpenKey(u"Software\\List", true));
  for (auto* k : {u"b", u"C", u"a"}) r.CreateKey(k);
  r.WriteString(u"second", u"");
  r.WriteInteger(u"first", 1);
  TRegKeyInfo info;
  ASSERT_TRUE(r.GetKeyInfo(info));
  EXPECT_EQ(info.NumSubKeys, 3);
  EXPECT_EQ(info.NumValues, 2);
  // Counted in characters without a terminator: "second" has six.
  EXPECT_EQ(info.MaxValueLen, 6);
  // Counted in bytes: the integer takes 4, the empty string just the 2 of its null.
  EXPECT_EQ(info.MaxDataLen, 4);
  TStringList names;
  r.GetKeyNames(names);
  EXPECT_EQ(names.Items(), (std::vector<String>{u"a", u"b", u"C"}));
  // The list still holds the key names and is replaced, not extended; the same holds for
  // GetKeyNames without an open key at the end.
  r.GetValueNames(names);
  EXPECT_EQ(names.Items(), (std::vector<String>{u"second", u"first"}));
  r.CloseKey();
  EXPECT_FALSE(r.GetKeyInfo(info));
  r.GetKeyNames(names);
  EXPECT_EQ(names.Count(), 0);
}

// Builds Tree\A with values at two depths, so that copying and deleting have to work through
// several levels. The last argument of MoveKey decides whether the source is deleted; with false
// the call is a copy.
TEST_P(RegistryTest, DeleteAndMoveWholeTrees) {
  TRegistry r;
  ASSERT_TRUE(r.OpenKey(u"Software\\Tree\\A\\B\\C", true));
  r.WriteString(u"", u"deep");
  ASSERT_TRUE(r.OpenKey(u"\\Software\\Tree\\A", false));
  r.WriteInteger(u"n", 7);
  r.WriteString(u"", u"default");
  ASSERT_TRUE(r.OpenKey(u"\\Software\\Tree\\A2", true));
  // The paths below have no leading backslash and would otherwise start at A2.
  r.CloseKey();

  r.MoveKey(u"Software\\Tree\\A", u"Software\\Tree\\A2", true);  // onto an existing key: nothing
  EXPECT_TRUE(r.KeyExists(u"Software\\Tree\\A\\B\\C"));
  EXPECT_FALSE(r.KeyExists(u"Software\\Tree\\A2\\B"));

  // The values of A itself, the unnamed one included, and those three levels down have to arrive
  // in the copy.
  r.MoveKey(u"Software\\Tree\\A", u"Software\\Tree\\Moved", false);
  EXPECT_TRUE(r.KeyExists(u"Software\\Tree\\A"));
  ASSERT_TRUE(r.OpenKey(u"Software\\Tree\\Moved", false));
  EXPECT_EQ(r.ReadInteger(u"n"), 7);
  EXPECT_EQ(r.ReadString(u""), u"default");
  ASSERT_TRUE(r.OpenKey(u"B\\C", false));
  EXPECT_EQ(r.ReadString(u""), u"deep");
  r.CloseKey();

  r.MoveKey(u"Software\\Tree\\Moved", u"Software\\Tree\\Again", true);
  EXPECT_FALSE(r.KeyExists(u"Software\\Tree\\Moved"));
  EXPECT_TRUE(r.KeyExists(u"Software\\Tree\\Again\\B\\C"));

  ASSERT_TRUE(r.OpenKey(u"Software", false));
  EXPECT_TRUE(r.DeleteKey(u"Tree"));  // relative to the open key, with the whole subtree
  EXPECT_FALSE(r.KeyExists(u"Tree"));
  EXPECT_FALSE(r.DeleteKey(u"Tree"));
  EXPECT_EQ(r.CurrentPath(), u"Software");
  r.CloseKey();
  // Moving and deleting trees opens keys along the way. A count of zero shows that no handle of
  // this test is left open.
  EXPECT_EQ(platform::Current().registry->OpenHandleCount(), 0u);
}

// Uses two objects on a 64-bit machine, one for each view, and runs twice: with RegDeleteKeyExW
// available and without it. Opening, creating and testing keys carry the view in the access mask,
// whereas a deletion needs that function to reach the 64-bit side.
TEST_P(RegistryTest, ExtraFlagsCarryThe64BitViewIntoEveryOperation) {
  Use(true);
  for (bool bound : {true, false}) {
    RegDeleteKeyExWEntry = bound ? &win::RegDeleteKeyExW : nullptr;
    RegDefaultExtAccesFlags = win::KEY_WOW64_64KEY;
    TRegistry r64;
    // The flag is cleared between the two constructions, so r64 has the 64-bit view and r32 the
    // default one. r64 keeps its own copy, as the checks below show.
    RegDefaultExtAccesFlags = 0;
    TRegistry r32;
    r64.SetRootKey(win::HKEY_LOCAL_MACHINE);
    r32.SetRootKey(win::HKEY_LOCAL_MACHINE);
    EXPECT_EQ(r64.ExtAccesFlags, win::KEY_WOW64_64KEY);
    EXPECT_EQ(r64.Access(), win::KEY_ALL_ACCESS | win::KEY_WOW64_64KEY);

    EXPECT_TRUE(r64.CreateKey(u"SOFTWARE\\Vendor\\Sub"));
    // The same path as for r64 but another key: this one is stored below SOFTWARE\Wow6432Node.
    EXPECT_TRUE(r32.CreateKey(u"SOFTWARE\\Vendor\\Sub"));
    EXPECT_TRUE(r64.KeyExists(u"SOFTWARE\\Vendor"));
    EXPECT_TRUE(r64.KeyExists(u"SOFTWARE\\Wow6432Node\\Vendor"));  // the 32-bit copy, seen natively
    EXPECT_FALSE(r32.KeyExists(u"SOFTWARE\\Wow6432Node\\Vendor\\Wow6432Node"));
    ASSERT_TRUE(r64.OpenKey(u"SOFTWARE\\Vendor", false));
    r64.WriteString(u"View", u"64");
    r64.CloseKey();
    ASSERT_TRUE(r32.OpenKeyReadOnly(u"SOFTWARE\\Vendor"));
    // The value was written through the 64-bit view, so the 32-bit key of the same name does not
    // have it.
    EXPECT_EQ(r32.ReadString(u"View"), u"");
    r32.CloseKey();

    // The deletion reaches the 64-bit key only through RegDeleteKeyExW; without it the key of the
    // default (32-bit) view goes.
    EXPECT_TRUE(r64.DeleteKey(u"SOFTWARE\\Vendor"));
    if (bound) {
      EXPECT_FALSE(r64.KeyExists(u"SOFTWARE\\Vendor"));
      EXPECT_TRUE(r32.KeyExists(u"SOFTWARE\\Vendor"));
      EXPECT_TRUE(r32.DeleteKey(u"SOFTWARE\\Vendor"));
    } else {
      EXPECT_TRUE(r64.KeyExists(u"SOFTWARE\\Vendor\\Sub"));  // the 64-bit keys stay
      EXPECT_FALSE(r32.KeyExists(u"SOFTWARE\\Vendor"));
      RegDeleteKeyExWEntry = &win::RegDeleteKeyExW;  // tidy up for the next round
      RegDefaultExtAccesFlags = win::KEY_WOW64_64KEY;
      // A new object made while the flag is set removes the 64-bit tree that this round has left,
      // so that the check after the branches holds in both rounds.
      TRegistry tidy;
      RegDefaultExtAccesFlags = 0;
      tidy.SetRootKey(win::HKEY_LOCAL_MACHINE);
      EXPECT_TRUE(tidy.DeleteKey(u"SOFTWARE\\Vendor"));
    }
    EXPECT_FALSE(r64.KeyExists(u"SOFTWARE\\Vendor"));
  }
}

// With a default SID, a new object starts at HKEY_USERS instead of HKEY_CURRENT_USER and puts the
// SID before paths that start at the root. The caller goes on writing paths such as Software\Other
// as if for the current user.
TEST_P(RegistryTest, UserSidRedirectsTheCurrentUser) {
  RegDefaultUserSID = u"S-1-5-21-9-9-9-500";
  TRegistry r;
  EXPECT_EQ(r.RootKey(), win::HKEY_USERS);
  EXPECT_EQ(r.UserSID(), u"S-1-5-21-9-9-9-500");
  ASSERT_TRUE(r.OpenKey(u"Software\\Other", true));
  EXPECT_EQ(r.CurrentPath(), u"S-1-5-21-9-9-9-500\\Software\\Other");
  ASSERT_TRUE(r.OpenKey(u"Sub", true));  // relative to the open key: no second prefix
  EXPECT_EQ(r.CurrentPath(), u"S-1-5-21-9-9-9-500\\Software\\Other\\Sub");
  r.CloseKey();
  EXPECT_TRUE(r.KeyExists(u"\\Software\\Other\\Sub"));
  TRegistry plain;
  // Clearing the SID turns the prefix off, so the path below has to name the SID itself. It finds
  // the same key and so proves where the redirected writes went.
  plain.SetUserSID(u"");
  plain.SetRootKey(win::HKEY_USERS);
  EXPECT_TRUE(plain.KeyExists(u"S-1-5-21-9-9-9-500\\Software\\Other\\Sub"));
  // Choosing another root ends the redirection.
  r.SetRootKey(win::HKEY_LOCAL_MACHINE);
  EXPECT_EQ(r.RootKey(), win::HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(r.KeyExists(u"S-1-5-21-9-9-9-500"));
}

// OpenKeyReadOnly settles for fewer rights when the key refuses more: the three keys end with
// KEY_READ, then that without notification, then just KEY_QUERY_VALUE. Access reports the mask
// that worked. OpenKey asks for full access and fails on the same key.
TEST_P(RegistryTest, ReadOnlyOpeningAndDeniedKeys) {
  if (Hive()) GTEST_SKIP() << "granted masks are a simulated-machine feature";
  std::string text =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\QueryOnly]\r\n;QvtAccess=KEY_QUERY_VALUE\r\n"
      "\"V\"=\"x\"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Enum]\r\n"
      ";QvtAccess=READ_CONTROL|KEY_ENUMERATE_SUB_KEYS|KEY_QUERY_VALUE\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sealed]\r\n;QvtAccess=KEY_READ\r\n";
  String error;
  ASSERT_TRUE(platform::LoadRegText(*platform::Current().registry,
                                    reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                    error));
  TRegistry r;
  r.SetRootKey(win::HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(r.OpenKey(u"SOFTWARE\\QueryOnly", false));
  ASSERT_TRUE(r.OpenKeyReadOnly(u"SOFTWARE\\QueryOnly"));
  EXPECT_EQ(r.Access(), win::KEY_QUERY_VALUE);
  EXPECT_EQ(r.ReadString(u"V"), u"x");
  EXPECT_FALSE(r.KeyExists(u"\\SOFTWARE\\QueryOnly"));  // needs enumeration and READ_CONTROL
  // The failed KeyExists must not change the mask that belongs to the key still open.
  EXPECT_EQ(r.Access(), win::KEY_QUERY_VALUE);
  ASSERT_TRUE(r.OpenKeyReadOnly(u"\\SOFTWARE\\Enum"));
  EXPECT_EQ(r.Access(), win::READ_CONTROL | win::KEY_ENUMERATE_SUB_KEYS | win::KEY_QUERY_VALUE);
  ASSERT_TRUE(r.OpenKeyReadOnly(u"\\SOFTWARE\\Sealed"));
  EXPECT_EQ(r.Access(), win::KEY_READ);
  EXPECT_EQ(Raised([&] { r.WriteString(u"W", u"x"); }), u"Failed to set data for 'W'");
  r.CloseKey();
  // A refused creation raises with the full path, while a refused opening or deletion, checked
  // below, just answers false.
  EXPECT_EQ(Raised([&] { r.CreateKey(u"SOFTWARE\\Sealed\\New"); }),
            u"Failed to create key SOFTWARE\\Sealed\\New");
  EXPECT_FALSE(r.OpenKeyReadOnly(u"SOFTWARE\\Missing"));
  EXPECT_FALSE(r.DeleteKey(u"SOFTWARE\\Sealed"));
}

// With lazy writing off, CloseKey has to bring the change to the file at once. The file is then
// opened a second time, apart from the mounted hive, so the value is found only if it was really
// written out.
TEST_P(RegistryTest, WithoutLazyWriteClosingFlushes) {
  if (!Hive()) GTEST_SKIP() << "only hive files are written";
  {
    TRegistry r;
    r.SetRootKey(win::HKEY_LOCAL_MACHINE);
    r.SetLazyWrite(false);
    ASSERT_TRUE(r.OpenKey(u"SOFTWARE\\Flushed", true));
    r.WriteString(u"V", u"on disk");
    r.CloseKey();
  }
  String msg;
  auto hive = platform::OpenHiveFile(softwareHive_, msg);
  ASSERT_TRUE(hive);
  auto node = hive->FindChild(hive->Root(), u"Flushed");
  ASSERT_TRUE(node);
  platform::RegValue v;
  EXPECT_TRUE(hive->FindValue(node, u"V", &v));
}

// Bool supplies false and true, which become the suffixes Memory and Hive of the test names.
INSTANTIATE_TEST_SUITE_P(Backends, RegistryTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Hive" : "Memory"; });
