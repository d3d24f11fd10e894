/*
 * Checks the win:: registry calls against a store in memory: names and their order, sizes and
 * error codes, deletion, the 32-bit and 64-bit views, merged classes, control sets, access rights
 * and the reuse of lists already read. A ScopedRegistryMachine at the start of each test supplies
 * the machine the calls act on, in some tests filled from .reg text. The small helpers wrap
 * create, open, read and list so that a test can state a path and the expected result. Handles
 * come from the same store that m.store() gives, so a test can change it one way and look at it
 * the other.
 */
#include <gtest/gtest.h>

#include "platform/RegText.h"
#include "platform/RegistryStore.h"
#include "platform/WinReg.h"
#include "rtl/SysUtils.h"
#include "support/RegMachine.h"

using namespace win;
using testsupport::ScopedRegistryMachine;

namespace {

// Makes the key with the missing parents on its path, or opens it if it is there. The caller must
// close the handle. A failure is recorded with the path, but the test goes on and gets a null
// handle.
HKEY Create(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS) {
  HKEY h = nullptr;
  DWORD disp = 0;
  EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &h, &disp), ERROR_SUCCESS)
      << UTF8Encode(path);
  return h;
}

LSTATUS Open(HKEY root, const char16_t* path, REGSAM sam, HKEY* out) {
  return RegOpenKeyExW(root, path, 0, sam, out);
}

// Any failure to open counts as absent, a refused access too, so the rights in sam matter. The
// handle is closed here, which keeps the count of open handles unchanged.
bool Exists(HKEY root, const char16_t* path, REGSAM sam = KEY_READ) {
  HKEY h = nullptr;
  if (Open(root, path, sam, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// The terminator is stored along with the text, and the size is in bytes: "hello" is written as 6
// characters, 12 bytes. A failed ASSERT leaves only this helper, not the test that called it.
void SetSz(HKEY h, const char16_t* name, const String& text, DWORD type = REG_SZ) {
  String t = text + u'\0';
  ASSERT_EQ(RegSetValueExW(h, name, 0, type, reinterpret_cast<const BYTE*>(t.data()),
                           DWORD(t.size() * 2)),
            ERROR_SUCCESS);
}

// A missing key and an unreadable value give two different marker texts, so a failed comparison
// shows which it was. A null name reads the default value. Data beyond the 512 bytes of the buffer
// also ends as "<no value>".
String GetSz(HKEY root, const char16_t* path, const char16_t* name, REGSAM sam = KEY_READ) {
  HKEY h = nullptr;
  if (Open(root, path, sam, &h) != ERROR_SUCCESS) return u"<no key>";
  char16_t buf[256] = {};
  DWORD size = sizeof buf, type = 0;
  LSTATUS e = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(h);
  if (e != ERROR_SUCCESS) return u"<no value>";
  return String(buf);
}

// Lists the subkeys in the order the enumeration gives them. A key that cannot be opened yields an
// empty list, the same as a key without subkeys.
std::vector<String> SubKeys(HKEY root, const char16_t* path, REGSAM sam = KEY_READ) {
  std::vector<String> out;
  HKEY h = nullptr;
  if (Open(root, path, sam, &h) != ERROR_SUCCESS) return out;
  char16_t buf[300];
  for (DWORD i = 0;; ++i) {
    // The call replaces len by the length of the name it found, so the full room must be given
    // again each time. Key names have at most 255 characters and fit.
    DWORD len = 300;
    if (RegEnumKeyExW(h, i, buf, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(buf, len);
  }
  RegCloseKey(h);
  return out;
}

}  // namespace

// Three spellings of one path must lead to the same parent. The order ignores case: by character
// code Beta would come before alpha. One trailing backslash is accepted, while a leading one is
// refused at the end of the test.
TEST(RegStore, KeysIgnoreCaseKeepTheirCaseAndEnumerateInOrder) {
  ScopedRegistryMachine m;
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Test\\Zeta"));
  RegCloseKey(Create(HKEY_CURRENT_USER, u"SOFTWARE\\test\\alpha"));
  RegCloseKey(Create(HKEY_CURRENT_USER, u"software\\TEST\\Beta\\"));
  EXPECT_EQ(SubKeys(HKEY_CURRENT_USER, u"software\\test"),
            (std::vector<String>{u"alpha", u"Beta", u"Zeta"}));
  // HKEY_CURRENT_USER is HKEY_USERS\<SID>, and the first spelling of a key stays.
  EXPECT_EQ(SubKeys(HKEY_USERS, u"S-1-5-21-100-200-300-1001\\Software"),
            (std::vector<String>{u"Test"}));
  HKEY h = nullptr;
  DWORD disp = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\TEST", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &h, &disp),
            ERROR_SUCCESS);
  // The disposition tells an opened key from a new one, so a path in other letters did not make a
  // second key.
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  RegCloseKey(h);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"\\Software", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &h, &disp),
            ERROR_BAD_PATHNAME);
}

TEST(RegStore, ValuesKeepCreationOrderAndWindowsSizes) {
  ScopedRegistryMachine m;
  HKEY h = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vals");
  // Taken before any value is written, to be compared with the time after the changes.
  FILETIME t0;
  ASSERT_EQ(RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, &t0),
            ERROR_SUCCESS);
  SetSz(h, u"Zed", u"last");
  SetSz(h, u"abc", u"hello");
  SetSz(h, u"", u"default");
  DWORD one = 1;
  // Writes to the existing Zed under another spelling and turns it from a string into a DWORD. It
  // must stay first in the list.
  ASSERT_EQ(RegSetValueExW(h, u"ZED", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), 0);

  // Creation order; a rewrite keeps the place and the first spelling of the name.
  char16_t name[64];
  std::vector<String> names;
  for (DWORD i = 0;; ++i) {
    DWORD len = 64;
    // Only ERROR_NO_MORE_ITEMS may end the loop; another error fails the test instead of passing
    // as a short list.
    LSTATUS e = RegEnumValueW(h, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(e, ERROR_SUCCESS);
    names.emplace_back(name, len);
  }
  EXPECT_EQ(names, (std::vector<String>{u"Zed", u"abc", u""}));

  DWORD type = 0, size = 0;
  // With no data buffer the call succeeds and reports only type and size.
  EXPECT_EQ(RegQueryValueExW(h, u"ABC", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 12u);  // five characters and the terminator, as stored
  BYTE small[4];
  size = sizeof small;
  // Four bytes are too few for the twelve stored, and the size comes back as what is needed.
  EXPECT_EQ(RegQueryValueExW(h, u"abc", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(RegQueryValueExW(h, u"missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetSz(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vals", nullptr), u"default");

  // Name lengths count characters, not bytes. Room for two cannot hold abc, and the length
  // reported, 3, leaves out the terminator.
  DWORD len = 2;
  EXPECT_EQ(RegEnumValueW(h, 1, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(len, 3u);

  // The path is relative to h, so the counts below should show one subkey. Its name has 16
  // characters, the expected longest subkey name.
  RegCloseKey(Create(h, u"LongerSubkeyName"));
  DWORD subKeys, maxSub, values, maxName, maxData;
  FILETIME t1;
  ASSERT_EQ(RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values,
                             &maxName, &maxData, nullptr, &t1),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 1u);
  EXPECT_EQ(maxSub, 16u);
  EXPECT_EQ(values, 3u);
  // Zed and abc have three characters each and the default value has none.
  EXPECT_EQ(maxName, 3u);
  EXPECT_EQ(maxData, 16u);  // "default" and its terminator
  // A FILETIME is split into two halves; joined into 64 bits the times can be compared as numbers.
  uint64_t a = (uint64_t(t0.dwHighDateTime) << 32) | t0.dwLowDateTime;
  uint64_t b = (uint64_t(t1.dwHighDateTime) << 32) | t1.dwLowDateTime;
  EXPECT_GT(a, 116444736000000000ull);
  // Equal times are allowed, because all the writes may fall within one step of the clock.
  EXPECT_GE(b, a);

  len = 4;
  // Four characters are too few for the subkey's name, and again the needed length comes back
  // without the terminator.
  EXPECT_EQ(RegEnumKeyExW(h, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(len, 16u);
  len = 64;
  // The key has one subkey, at index 0, so index 1 is already past the end.
  EXPECT_EQ(RegEnumKeyExW(h, 1, name, &len, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  // Value names ignore case here too, and the second call finds nothing left to delete.
  EXPECT_EQ(RegDeleteValueW(h, u"zed"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(h, u"zed"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(h);
  // A closed handle stays invalid for a second close as well as for a query.
  EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(h, u"abc", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST(RegStore, DeletingKeys) {
  ScopedRegistryMachine m;
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Child"));
  HKEY child = nullptr;
  // This handle stays open while its key is deleted, to see what an open handle to a deleted key
  // answers.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Child", KEY_READ, &child), 0);
  // A key that still has subkeys cannot be deleted, so the child has to go first.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"software\\del\\child"), ERROR_SUCCESS);
  DWORD n = 0;
  // The handle is still known but its key is gone, which is a different error from an invalid
  // handle. It must still be closed.
  EXPECT_EQ(RegQueryInfoKeyW(child, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  RegCloseKey(child);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Child"), ERROR_FILE_NOT_FOUND);
  // The last argument is reserved and must be 0. The refused call leaves the key in place, so the
  // next one can delete it.
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del", 0, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del", 0, 0), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del"));
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Keep\\Child"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Keep"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);  // a root
  // Each handle opened above has been closed, and neither the refused calls nor the predefined
  // root may add to the count.
  EXPECT_EQ(m.store().OpenHandleCount(), 0u);
}

TEST(RegStore, ThirtyTwoBitViewIsRedirectedExceptSharedKeys) {
  ScopedRegistryMachine m(true);
  // The rows pair near neighbours with different outcomes. Run is redirected while App Paths
  // beside it is shared; Classes is shared but CLSID below it is not; and Policies is shared even
  // when reached by way of Wow6432Node.
  struct Case {
    const char16_t* path;      // created in the 32-bit view
    const char16_t* physical;  // where it lands (64-bit view)
  } cases[] = {
      {u"SOFTWARE\\Vendor\\App", u"SOFTWARE\\Wow6432Node\\Vendor\\App"},
      {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
       u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\x.exe",
       u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\x.exe"},
      {u"SOFTWARE\\Policies\\P", u"SOFTWARE\\Policies\\P"},
      {u"SOFTWARE\\Classes\\.txt", u"SOFTWARE\\Classes\\.txt"},
      {u"SOFTWARE\\Classes\\CLSID\\{1}", u"SOFTWARE\\Wow6432Node\\Classes\\CLSID\\{1}"},
      {u"SOFTWARE\\Wow6432Node\\Policies\\Q", u"SOFTWARE\\Policies\\Q"},
  };
  for (auto& c : cases) {
    // No view flag is given, so the key is made in the default view, which on this machine is the
    // 32-bit one.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, c.path, KEY_ALL_ACCESS));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, c.physical, KEY_READ | KEY_WOW64_64KEY))
        << UTF8Encode(c.path);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, c.path, KEY_READ | KEY_WOW64_32KEY));
  }
  // The first row must not have left a copy at the plain path of the 64-bit view.
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", KEY_READ | KEY_WOW64_64KEY));
  HKEY app = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software\\vendor\\APP", KEY_READ, &app), 0);
  // The native name shows the physical place, and App in its first spelling although the open
  // asked for APP.
  EXPECT_EQ(m.store().NativeKeyName(app),
            u"\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Vendor\\App");
  RegCloseKey(app);
  EXPECT_EQ(m.store().NativeKeyName(HKEY_CURRENT_USER),
            u"\\REGISTRY\\USER\\S-1-5-21-100-200-300-1001");
  // A relative open below a redirected handle follows the same rules.
  HKEY sw = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_READ, &sw), 0);
  // Vendor lies below Wow6432Node and Policies does not, yet both are reached from one handle. The
  // redirection is therefore worked out from the whole path, not fixed when SOFTWARE is opened.
  EXPECT_TRUE(Exists(sw, u"Vendor\\App"));
  EXPECT_TRUE(Exists(sw, u"Policies\\P"));
  RegCloseKey(sw);
  // The user's classes: CLSID redirected, the rest shared; HKCR shows the 32-bit CLSID.
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{2}"));
  // For the user, Wow6432Node comes below Classes; in the machine's row above it comes before
  // Classes.
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\Classes\\Wow6432Node\\CLSID\\{2}",
                     KEY_READ | KEY_WOW64_64KEY));
  // {1} was made in the machine's classes and {2} in the user's; the merged root must show both in
  // the 32-bit view.
  EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u"CLSID\\{1}"));
  EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u"CLSID\\{2}"));
  // In the 64-bit view the same key is found only by naming Wow6432Node.
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"CLSID\\{1}", KEY_READ | KEY_WOW64_64KEY));
  EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u"Wow6432Node\\CLSID\\{1}", KEY_READ | KEY_WOW64_64KEY));
  // Deleting follows the view argument.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Both", KEY_ALL_ACCESS | KEY_WOW64_64KEY));
  // The same path now exists twice, once in each view. Deleting the 64-bit one must leave the
  // other, which the call without a flag then removes.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Both", KEY_ALL_ACCESS));
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Both", KEY_WOW64_64KEY, 0), 0);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Both"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Both"), 0);
  EXPECT_FALSE(
      Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Both", KEY_READ | KEY_WOW64_64KEY));
}

// Neither flag may lead to Wow6432Node: the key made with the 32-bit flag is found with the 64-bit
// one and at its plain path.
TEST(RegStore, On32BitWindowsTheViewFlagsChangeNothing) {
  ScopedRegistryMachine m(false);
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", KEY_ALL_ACCESS | KEY_WOW64_32KEY));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", KEY_READ | KEY_WOW64_64KEY));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Vendor"));
}

TEST(RegStore, ClassesRootMergesUserOverMachine) {
  // The .txt key exists on both sides with different default values and subkeys, .usr only on the
  // user's side. This lets the checks tell merging from mere replacing.
  ScopedRegistryMachine m(false, R"(REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\.txt]
@="txtfile"
"Machine"="m"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\.txt\ShellNew]

[HKEY_CURRENT_USER\Software\Classes\.txt]
@="userfile"

[HKEY_CURRENT_USER\Software\Classes\.txt\OpenWithList]

[HKEY_CURRENT_USER\Software\Classes\.usr]
)");
  EXPECT_EQ(GetSz(HKEY_CLASSES_ROOT, u".txt", nullptr), u"userfile");
  // The user's key has no value of this name, so the machine's shows through.
  EXPECT_EQ(GetSz(HKEY_CLASSES_ROOT, u".txt", u"Machine"), u"m");
  // One subkey comes from each side, and the merged list is in name order.
  EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT, u".txt"),
            (std::vector<String>{u"OpenWithList", u"ShellNew"}));
  EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT, u""), (std::vector<String>{u".txt", u".usr"}));
  // Values go to the user's key where it exists; new keys to the machine's classes.
  HKEY h = nullptr;
  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, u".txt", KEY_ALL_ACCESS, &h), 0);
  SetSz(h, u"New", u"v");
  RegCloseKey(h);
  EXPECT_EQ(GetSz(HKEY_CURRENT_USER, u"Software\\Classes\\.txt", u"New"), u"v");
  // No class .new exists on either side, so the key goes to the machine. The parent .usr below
  // exists only for the user, so its subkey is made there.
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u".new"));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.new"));
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u".usr\\Sub"));
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\Classes\\.usr\\Sub"));
}

TEST(RegStore, CurrentControlSetFollowsSelectCurrent) {
  ScopedRegistryMachine m(false, R"(REGEDIT4

[HKEY_LOCAL_MACHINE\SYSTEM\Select]
"Current"=dword:00000002

[HKEY_LOCAL_MACHINE\SYSTEM\ControlSet001\Services\Old]

[HKEY_LOCAL_MACHINE\SYSTEM\ControlSet002\Services\New]
)");
  // Current is 2, so New from ControlSet002 is listed and Old from ControlSet001 is not.
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services"),
            (std::vector<String>{u"New"}));
  // CurrentControlSet is listed among the others although the text never creates it.
  EXPECT_EQ(
      SubKeys(HKEY_LOCAL_MACHINE, u"SYSTEM"),
      (std::vector<String>{u"ControlSet001", u"ControlSet002", u"CurrentControlSet", u"Select"}));
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Added"));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet002\\Services\\Added"));
  // Each call appends a pair of source and target. An empty target asks Windows to delete the
  // source at the next start.
  platform::AppendPendingFileRename(m.store(), u"C:\\a.dll", u"");
  platform::AppendPendingFileRename(m.store(), u"C:\\b.tmp", u"C:\\b.dll");
  platform::RegValue v;
  ASSERT_TRUE(m.store().GetValue(
      platform::RegistryStore::SplitPath(
          u"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Control\\Session Manager"),
      u"PendingFileRenameOperations", v));
  EXPECT_EQ(v.type, REG_MULTI_SZ);
  // The length is given because the text contains zeros, at the first of which a plain literal
  // would end. Each path has 12 characters with its prefix: 12+1 and an empty target of 1 make 14,
  // two more paths of 13 make 40, and the closing zero makes 41.
  String expect(u"\\??\\C:\\a.dll\0\0\\??\\C:\\b.tmp\0\\??\\C:\\b.dll\0\0", 41);
  EXPECT_EQ(String(reinterpret_cast<const char16_t*>(v.data.data()), v.data.size() / 2), expect);
}

TEST(RegStore, GrantedAccessOfSimulatedKeys) {
  // To .reg syntax a line with a semicolon is a comment, but this loader takes QvtAccess from it
  // as the rights granted on the key above.
  ScopedRegistryMachine m(false, R"(REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Locked]
;QvtAccess=KEY_QUERY_VALUE
"V"="x"

[HKEY_LOCAL_MACHINE\SOFTWARE\ReadOnly]
;QvtAccess=KEY_READ
)");
  HKEY h = nullptr;
  // An open must be granted in full. KEY_READ also asks to enumerate subkeys, which this key does
  // not allow, so it is refused though reading values would be allowed.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Locked", KEY_READ, &h), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Locked", KEY_ALL_ACCESS, &h), ERROR_ACCESS_DENIED);
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Locked", KEY_QUERY_VALUE, &h), 0);
  EXPECT_EQ(GetSz(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Locked", u"V", KEY_QUERY_VALUE), u"x");
  DWORD one = 1;
  // The handle carries just the right to query, so setting a value and listing subkeys both fail
  // on it.
  EXPECT_EQ(RegSetValueExW(h, u"W", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
            ERROR_ACCESS_DENIED);
  char16_t buf[8];
  DWORD len = 8;
  EXPECT_EQ(RegEnumKeyExW(h, 0, buf, &len, nullptr, nullptr, nullptr, nullptr),
            ERROR_ACCESS_DENIED);
  RegCloseKey(h);
  // MAXIMUM_ALLOWED asks for whatever is granted, so it succeeds where a fixed set of rights could
  // be refused.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ReadOnly", MAXIMUM_ALLOWED, &h), 0);
  RegCloseKey(h);
  // Only KEY_READ is asked for the new key, but making it needs the right to create subkeys on its
  // parent, which KEY_READ lacks.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ReadOnly\\Sub", 0, nullptr, 0, KEY_READ,
                            nullptr, &h, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ReadOnly"), ERROR_ACCESS_DENIED);
  // The same through the test interface.
  auto path = platform::RegistryStore::SplitPath(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\ReadOnly");
  // With full rights granted, the delete that was refused a moment ago goes through.
  ASSERT_TRUE(m.store().SetGranted(path, KEY_ALL_ACCESS));
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ReadOnly"), ERROR_SUCCESS);
}

TEST(RegStore, OnlyTheLocalRegistryConnects) {
  ScopedRegistryMachine m;
  HKEY h = nullptr;
  EXPECT_EQ(RegConnectRegistryW(u"\\\\OTHER", HKEY_LOCAL_MACHINE, &h), ERROR_BAD_NETPATH);
  // A null name means the local machine, and the root comes back as the same predefined handle.
  // The machine's own name, used below, is accepted as well.
  EXPECT_EQ(RegConnectRegistryW(nullptr, HKEY_LOCAL_MACHINE, &h), ERROR_SUCCESS);
  EXPECT_EQ(h, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegConnectRegistryW(u"\\\\testpc", HKEY_USERS, &h), ERROR_SUCCESS);
}

namespace {

// Lists the value names in stored order. Any error ends the list, so a name too long for the 64
// characters would cut it short.
std::vector<String> ValueNames(HKEY h) {
  std::vector<String> names;
  char16_t name[64];
  for (DWORD i = 0;; ++i) {
    DWORD len = 64;
    if (RegEnumValueW(h, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, len);
  }
  return names;
}

}  // namespace

// An open key reads its values once for an enumeration; a change made through any handle or a
// loaded .reg text is seen by the next call.
TEST(RegStore, EnumerationSeesValueChangesOfOtherHandles) {
  ScopedRegistryMachine m;
  // Two separate handles to one key: a does the listing, b makes the changes.
  HKEY a = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cache");
  HKEY b = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cache");
  SetSz(a, u"one", u"1");
  // This first listing matters: it lets a read its values, so the next ones would show an old list
  // if b's changes went unnoticed.
  EXPECT_EQ(ValueNames(a), (std::vector<String>{u"one"}));
  SetSz(b, u"two", u"2");
  EXPECT_EQ(ValueNames(a), (std::vector<String>{u"one", u"two"}));
  ASSERT_EQ(RegDeleteValueW(b, u"one"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(a), (std::vector<String>{u"two"}));
  // In .reg text a minus sign after the name deletes the value. This change goes through the store
  // and through no handle at all.
  const std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Cache]\r\n\"two\"=-\r\n";
  String error;
  ASSERT_TRUE(platform::LoadRegText(m.store(), reinterpret_cast<const uint8_t*>(text.data()),
                                    text.size(), error));
  EXPECT_TRUE(ValueNames(a).empty());
  RegCloseKey(a);
  RegCloseKey(b);
}

namespace {

// A tree that counts how often its subkey lists are read.
class CountingHive : public platform::RegHive {
 public:
  // Each call is handed on to a memory hive, so the store works as usual. The count is a reference
  // because the store owns the hive while the test reads and resets the number.
  explicit CountingHive(int& AListed) : inner_(platform::MakeMemoryHive()), listed_(AListed) {}
  Node Root() override { return inner_->Root(); }
  bool Exists(Node n) override { return inner_->Exists(n); }
  String Name(Node n) override { return inner_->Name(n); }
  std::vector<std::pair<String, Node>> Children(Node n) override {
    ++listed_;
    return inner_->Children(n);
  }
  // Not counted: following a path looks up one child by name and need not read the list.
  Node FindChild(Node n, StringView name) override { return inner_->FindChild(n, name); }
  Node AddChild(Node parent, StringView name, DWORD& err) override {
    return inner_->AddChild(parent, name, err);
  }
  DWORD DeleteLeaf(Node n) override { return inner_->DeleteLeaf(n); }
  std::vector<platform::RegValue> Values(Node n) override { return inner_->Values(n); }
  bool FindValue(Node n, StringView name, platform::RegValue* out) override {
    return inner_->FindValue(n, name, out);
  }
  DWORD SetValue(Node n, const platform::RegValue& v) override { return inner_->SetValue(n, v); }
  DWORD DeleteValue(Node n, StringView name) override { return inner_->DeleteValue(n, name); }
  FILETIME LastWrite(Node n) override { return inner_->LastWrite(n); }

 private:
  std::unique_ptr<platform::RegHive> inner_;
  int& listed_;
};

}  // namespace

// Opening a key of many subkeys anew for each of them (as a listing of services opens their key)
// lists its subkeys once, not once per opening; a key added or removed is seen at once.
TEST(RegStore, AKeyOpenedAnewDoesNotListItsSubkeysAgain) {
  ScopedRegistryMachine m;
  int listed = 0;
  m.store().Mount(u"HKEY_LOCAL_MACHINE\\COUNTED", std::make_unique<CountingHive>(listed));
  for (int i = 0; i < 50; ++i)
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, (u"COUNTED\\Services\\svc" + IntToStr(i)).c_str()));
  // Making the 50 keys may have listed subkeys too; only the rounds below are to be counted.
  listed = 0;
  for (int round = 0; round < 100; ++round) {
    HKEY h = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"COUNTED\\Services", KEY_READ, &h), ERROR_SUCCESS);
    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 50u);
    char16_t buf[64];
    DWORD len = 64;
    // Index 49 is the last of the 50. Names are compared as text, so svc10 comes before svc2 and
    // svc9 ends the list.
    ASSERT_EQ(RegEnumKeyExW(h, 49, buf, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(String(buf, len), u"svc9");  // in name order
    RegCloseKey(h);
  }
  // One reading serves all 100 rounds, although each of them opens the key, asks for the count,
  // enumerates and closes it again.
  EXPECT_EQ(listed, 1);
  // From here the remembered list must follow changes: a new key makes 51, and removing svc0 makes
  // 50 again with svc1 in front.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"COUNTED\\Services\\svc50"));
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE, u"COUNTED\\Services").size(), 51u);
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"COUNTED\\Services\\svc0"), ERROR_SUCCESS);
  const std::vector<String> names = SubKeys(HKEY_LOCAL_MACHINE, u"COUNTED\\Services");
  ASSERT_EQ(names.size(), 50u);
  EXPECT_EQ(names.front(), u"svc1");
}
