/*
 * Tests the backup engine from recording a change to undoing it, on a simulated registry. Each
 * test writes keys and values through plain registry calls, lets the engine record their present
 * state under a backup id, alters them, and expects UndoChanges to bring the old state back. A
 * record holds what was there when it was added, so the AddBackup call has to come before the
 * change it covers. ReadTree takes snapshots of type and bytes for comparison, and TMemoryStream
 * stands for the undo file, which is also damaged on purpose to show that a refused load leaves
 * the engine's records alone.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/zBackupEngine.h"
#include "core/zRegistry.h"
#include "platform/WinReg.h"
#include "support/RegMachine.h"

namespace {

// Compared as a whole, so a value that returns with the right bytes but another type still counts
// as different.
struct RawValue {
  win::DWORD type = 0;
  TBytes data;
  bool operator==(const RawValue&) const = default;
};
using Tree = std::map<String, std::map<String, RawValue>>;  // key path -> values

// The handle stays null when the call fails, which is how callers learn that a key is missing. The
// caller must close a handle that is not null. A WOW64 flag in view picks the 32-bit or 64-bit
// side of the registry.
win::HKEY OpenKey(const String& path, bool create, win::DWORD view = 0) {
  win::HKEY k = nullptr;
  if (create)
    win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                         win::KEY_ALL_ACCESS | view, nullptr, &k, nullptr);
  else
    win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, win::KEY_ALL_ACCESS | view, &k);
  return k;
}

void SetRaw(const String& path, const String& name, win::DWORD type, TBytes data) {
  win::HKEY k = OpenKey(path, true);
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_NE(k, nullptr);
  win::RegSetValueExW(k, name.c_str(), 0, type, data.data(), win::DWORD(data.size()));
  win::RegCloseKey(k);
}

// Low byte first, then a two-byte terminator: "hello" becomes 12 bytes, the size a REG_SZ value of
// that text has in the registry.
TBytes Utf16z(const String& s) {
  TBytes b;
  for (char16_t c : s) b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8));
  b.push_back(0), b.push_back(0);
  return b;
}

// Every key below path with every value, read byte by byte.
void ReadTree(const String& path, Tree& out, win::DWORD view = 0) {
  win::HKEY k = OpenKey(path, false, view);
  if (!k) return;
  // Makes the entry even when the key holds no values, so that a lost or added empty key shows up
  // when two trees are compared.
  auto& values = out[path];
  for (win::DWORD i = 0;; ++i) {
    char16_t name[512];
    // Set anew on each pass, because the call replaces the buffer length with the length of the
    // name it found.
    win::DWORD nameLen = 512, type = 0, size = 0;
    // Without a data buffer the call reports only name, type and size; the bytes follow in a
    // second call once the vector has the right length.
    if (win::RegEnumValueW(k, i, name, &nameLen, nullptr, &type, nullptr, &size) !=
        win::ERROR_SUCCESS)
      break;
    RawValue v;
    v.type = type;
    v.data.resize(size);
    win::RegQueryValueExW(k, name, nullptr, &type, v.data.data(), &size);
    values[String(name, nameLen)] = v;
  }
  // Subkey names are collected first, so this key's handle can be closed before the recursion
  // opens the next level.
  std::vector<String> subs;
  for (win::DWORD i = 0;; ++i) {
    char16_t name[512];
    win::DWORD nameLen = 512;
    if (win::RegEnumKeyExW(k, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) !=
        win::ERROR_SUCCESS)
      break;
    subs.emplace_back(name, nameLen);
  }
  win::RegCloseKey(k);
  for (auto& s : subs) ReadTree(path + u"\\" + s, out, view);
}

bool KeyExists(const String& path, win::DWORD view = 0) {
  win::HKEY k = OpenKey(path, false, view);
  if (k) win::RegCloseKey(k);
  return k != nullptr;
}

// A tree of two levels with every value type.
void BuildTree() {
  // SetRaw creates missing keys on the way, so the three levels need no separate setup.
  const String base = u"SOFTWARE\\Fix";
  SetRaw(base, u"Str", win::REG_SZ, Utf16z(u"hello"));
  SetRaw(base, u"Exp", win::REG_EXPAND_SZ, Utf16z(u"%SystemRoot%\\x.exe"));
  // The DWORD 0x12345678 in its stored order, lowest byte first.
  SetRaw(base, u"Num", win::REG_DWORD, {0x78, 0x56, 0x34, 0x12});
  // The strings "a" and "b" in UTF-16, each with its terminator, then the empty string that ends
  // the list: 10 bytes.
  SetRaw(base, u"Multi", win::REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0});
  SetRaw(base, u"Bin", win::REG_BINARY, {1, 2, 3});  // odd length
  SetRaw(base, u"Empty", win::REG_BINARY, {});
  // An empty name addresses the key's default value.
  SetRaw(base, u"", win::REG_SZ, Utf16z(u"default"));
  SetRaw(base + u"\\Sub", u"S2", win::REG_SZ, Utf16z(u"level 1"));
  SetRaw(base + u"\\Sub\\Deep", u"N2", win::REG_DWORD, {1, 0, 0, 0});
  SetRaw(base + u"\\Sub\\Deep", u"Q", win::REG_BINARY, {9, 8, 7, 6, 5, 4, 3, 2});
}

// The machine is declared before the engine, so the simulated registry is in place when the engine
// is built and is still there when it is destroyed.
class BackupEngineTest : public ::testing::Test {
 protected:
  testsupport::ScopedRegistryMachine machine{false};
  TZBackupEngine engine;
};

// Bytes are packed in pairs, low byte first: 0x01 and 0xFF make 0xFF01, and the odd 0x80 is left
// with a zero upper half. The text is still three characters long, one for each byte, and the way
// back must give three bytes, not the six that three characters could hold.
TEST_F(BackupEngineTest, RawBytesTextForm) {
  uint8_t bytes[] = {0x01, 0xFF, 0x80};
  String t = BytesToBackupText(bytes, 3);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0], char16_t(0xFF01));
  EXPECT_EQ(t[1], char16_t(0x0080));
  EXPECT_EQ(t[2], char16_t(0));
  EXPECT_EQ(BackupTextToBytes(t), TBytes(bytes, bytes + 3));
}

TEST_F(BackupEngineTest, DeletedTreeComesBackByteExactAfterSaveAndLoad) {
  BuildTree();
  Tree before;
  ReadTree(u"SOFTWARE\\Fix", before);
  // The id is trimmed and upper-cased when it is set, so " fix1 " is stored as FIX1; the lookups
  // below find it in other letter cases too.
  engine.SetBackupId(u" fix1 ");
  engine.AddBackupDeleteKey(u"HKEY_LOCAL_MACHINE", u"SOFTWARE\\Fix");
  ASSERT_FALSE(engine.BackupDB().empty());
  EXPECT_EQ(engine.BackupDB()[0].BackupId, u"FIX1");
  // A record is named by what the undo has to do: for a deleted key that is creating it, and this
  // comes first because the values need a key to go into.
  EXPECT_EQ(engine.BackupDB()[0].Rec->RecType, brCreateKey);
  EXPECT_EQ(engine.BackupDB()[0].Rec->X1, u"HKLM");  // key records use the short root name

  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.DeleteKey(u"SOFTWARE\\Fix"));
  ASSERT_FALSE(KeyExists(u"SOFTWARE\\Fix"));

  TMemoryStream file;
  ASSERT_TRUE(engine.SaveBackupDB(file));
  TZBackupEngine loaded;
  // The stream goes from the save straight to the load; the caller does not rewind it.
  ASSERT_TRUE(loaded.LoadBackupDB(file));
  ASSERT_EQ(loaded.Count(), engine.Count());
  EXPECT_EQ(loaded.BackupFileHeader.Sign, "BACKUP");
  EXPECT_TRUE(loaded.BackUpExists(u"fix1"));
  EXPECT_FALSE(loaded.BackUpExists(u""));

  // Zero means the undo went through; the second argument asks for the replayed records to be
  // removed.
  EXPECT_EQ(loaded.UndoChanges(u"Fix1", true), 0u);
  Tree after;
  ReadTree(u"SOFTWARE\\Fix", after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(loaded.Count(), 0);  // deleted after the undo
}

TEST_F(BackupEngineTest, ValueChangesUndoNewestFirst) {
  SetRaw(u"SOFTWARE\\App", u"Mode", win::REG_SZ, Utf16z(u"original"));
  engine.SetBackupId(u"ID");
  // first change, then a second one of the same value: undo must end at the first state
  engine.AddBackupChangeParam(u"HKLM", u"SOFTWARE\\App", u"Mode");
  SetRaw(u"SOFTWARE\\App", u"Mode", win::REG_SZ, Utf16z(u"second"));
  // This record holds "second". Replayed newest first, the undo writes "second" and then
  // "original"; in the opposite order the value would end as "second".
  engine.AddBackupChangeParam(u"HKLM", u"SOFTWARE\\App", u"Mode");
  // The type changes along with the data, so the undo has to restore REG_SZ as well as the text.
  SetRaw(u"SOFTWARE\\App", u"Mode", win::REG_DWORD, {5, 0, 0, 0});
  // a value that did not exist, and a key that did not exist
  engine.AddBackupChangeParam(u"HKLM", u"SOFTWARE\\App", u"New");
  SetRaw(u"SOFTWARE\\App", u"New", win::REG_SZ, Utf16z(u"x"));
  engine.AddBackupCreateKey(u"HKEY_LOCAL_MACHINE", u"SOFTWARE\\App\\Made");
  // Only Made was recorded, yet a subkey with a value now lies under it, so the undo must remove
  // the whole branch.
  SetRaw(u"SOFTWARE\\App\\Made\\Inner", u"v", win::REG_SZ, Utf16z(u"y"));
  // a deleted value
  SetRaw(u"SOFTWARE\\App", u"Gone", win::REG_DWORD, {7, 0, 0, 0});
  // Has to run while the value still exists, since its type and data are read here.
  engine.AddBackupDeleteParam(u"HKLM", u"SOFTWARE\\App", u"Gone");
  win::HKEY k = OpenKey(u"SOFTWARE\\App", false);
  win::RegDeleteValueW(k, u"Gone");
  win::RegCloseKey(k);
  // records of another id are not replayed
  engine.SetBackupId(u"OTHER");
  engine.AddBackupChangeParam(u"HKLM", u"SOFTWARE\\App", u"Mode");

  ASSERT_EQ(engine.UndoChanges(u"id", false), 0u);
  Tree t;
  ReadTree(u"SOFTWARE\\App", t);
  EXPECT_EQ(t[u"SOFTWARE\\App"][u"Mode"], (RawValue{win::REG_SZ, Utf16z(u"original")}));
  EXPECT_EQ(t[u"SOFTWARE\\App"].count(u"New"), 0u);
  EXPECT_EQ(t[u"SOFTWARE\\App"][u"Gone"], (RawValue{win::REG_DWORD, {7, 0, 0, 0}}));
  EXPECT_FALSE(KeyExists(u"SOFTWARE\\App\\Made"));
  // Two records for Mode, one each for New, Made and Gone, and the one under OTHER.
  EXPECT_EQ(engine.Count(), 6);  // kept without ADeleteItems
}

TEST_F(BackupEngineTest, NothingRecordedWhenDisabledOrUnknownRoot) {
  SetRaw(u"SOFTWARE\\App", u"A", win::REG_SZ, Utf16z(u"1"));
  // Five calls that give the engine nothing to restore: an unknown root, an empty key path, a
  // value that is not there, a key to be created that already exists and a key to be deleted that
  // does not.
  engine.AddBackupChangeParam(u"HKXX", u"SOFTWARE\\App", u"A");
  engine.AddBackupChangeParam(u"HKLM", u"", u"A");
  engine.AddBackupDeleteParam(u"HKLM", u"SOFTWARE\\App", u"Missing");
  engine.AddBackupCreateKey(u"HKLM", u"SOFTWARE\\App");   // exists
  engine.AddBackupDeleteKey(u"HKLM", u"SOFTWARE\\None");  // does not
  EXPECT_EQ(engine.Count(), 0);
  engine.SetBackupEnabled(false);
  // The same call would be recorded if the engine were enabled, so the count of zero comes from
  // the switch alone.
  engine.AddBackupChangeParam(u"HKLM", u"SOFTWARE\\App", u"A");
  EXPECT_FALSE(engine.AddScripts(u"a", u"b", u"c"));
  EXPECT_EQ(engine.Count(), 0);
}

TEST_F(BackupEngineTest, DamagedFileIsRefusedAndNothingChanges) {
  SetRaw(u"SOFTWARE\\App", u"A", win::REG_SZ, Utf16z(u"1"));
  engine.SetBackupId(u"X");
  engine.AddBackupChangeParam(u"HKLM", u"SOFTWARE\\App", u"A");
  TMemoryStream file;
  ASSERT_TRUE(engine.SaveBackupDB(file));
  const TBytes good = file.Bytes();

  TZBackupEngine other;
  other.SetBackupId(u"KEEP");
  // One known record, so that a load which cleared or replaced the list before failing would
  // change the count.
  other.AddItem(brNoValue, u"KEEP", u"HKLM", u"K", u"V", u"");
  // The positions fall near the start, in the record count at 20, behind the scramble code at 28,
  // and on the very last byte.
  for (size_t at : {size_t(2), size_t(20), size_t(30), good.size() - 1}) {
    TBytes bad = good;
    // Flipping one bit guarantees that the byte differs from the good one, whatever it was.
    bad[at] ^= 0x10;
    TMemoryStream s(bad);
    EXPECT_FALSE(other.LoadBackupDB(s)) << at;
    EXPECT_FALSE(other.LastError().empty());
    EXPECT_EQ(s.Bytes(), bad);    // the stream is left as it was
    EXPECT_EQ(other.Count(), 1);  // and so are the records
  }
  // Ten bytes end before the count, checksum and scramble code fields, so the load must notice the
  // length before it reads them.
  TMemoryStream shortFile(TBytes(good.begin(), good.begin() + 10));
  EXPECT_FALSE(other.LoadBackupDB(shortFile));

  // A junk body with a right checksum, under every scramble code: with some codes it inflates by
  // chance, and still holds no records.
  for (int code = 0; code < 256; ++code) {
    TBytes junk(good.begin(), good.begin() + kBackupFileHeaderSize);
    for (int i = 0; i < 40; ++i) junk.push_back(uint8_t(i * 37));
    junk[28] = uint8_t(code);
    // Written last, because the checksum is computed over the finished buffer, scramble code
    // included. A correct checksum lets the load get past that test and on to the body.
    PutLE32(junk.data() + 24, BackupFileChecksum(junk.data(), junk.size()));
    TMemoryStream js(junk);
    EXPECT_FALSE(other.LoadBackupDB(js)) << code;
    EXPECT_EQ(other.Count(), 1) << code;
  }
  // A good body whose header counts more or fewer records than it holds (the record and the
  // machine it was made on).
  for (uint32_t count : {0u, 1u, 3u, 0x80000000u}) {
    // The right count is 2, so 0 and 1 are too low and 3 too high; 0x80000000 has the top bit set
    // and would be negative as a signed 32-bit number.
    TBytes recount = good;
    PutLE32(recount.data() + 20, count);
    PutLE32(recount.data() + 24, BackupFileChecksum(recount.data(), recount.size()));
    TMemoryStream rs(recount);
    EXPECT_FALSE(other.LoadBackupDB(rs)) << count;
    EXPECT_EQ(other.Count(), 1) << count;
  }
}

// The marker text keeps a missing key apart from a value that is missing or empty.
String ReadApp(const String& name) {
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  return reg.OpenKey(u"SOFTWARE\\App", false) ? reg.ReadString(name) : String(u"<no key>");
}

// An undo file holds the machine its records were made on: loaded while another machine is
// examined, they are named by it, and neither replayed there nor deleted.
TEST_F(BackupEngineTest, RecordsOfAnotherMachineAreNeitherReplayedNorDeleted) {
  SetRaw(u"SOFTWARE\\App", u"A", win::REG_SZ, Utf16z(u"here"));
  TMemoryStream file;
  {
    // Takes the place of the fixture's machine until the block ends; after that, registry calls
    // reach the first registry again, where A is "here".
    testsupport::ScopedRegistryMachine other;
    // Set before anything is recorded, so that the records carry this name.
    other.machine().os.computerName = u"THERE";
    SetRaw(u"SOFTWARE\\App", u"A", win::REG_SZ, Utf16z(u"before the fix"));
    engine.SetBackupId(u"X");
    engine.AddBackupChangeParam(u"HKLM", u"SOFTWARE\\App", u"A");
    ASSERT_TRUE(engine.SaveBackupDB(file));
  }
  TZBackupEngine loaded;
  ASSERT_TRUE(loaded.LoadBackupDB(file));
  ASSERT_EQ(loaded.MachinesOf(u"x").size(), 1u);
  EXPECT_EQ(loaded.MachinesOf(u"x")[0].Name, u"THERE");
  EXPECT_FALSE(IsExaminedMachine(loaded.MachinesOf(u"x")[0]));
  // A replay would write "before the fix" over the value of this machine.
  loaded.UndoChanges(u"X", true);
  EXPECT_EQ(ReadApp(u"A"), u"here");
  // The call succeeds although the foreign record stays, as the count after it shows.
  EXPECT_TRUE(loaded.DeleteChanges(u"X"));
  EXPECT_EQ(loaded.Count(), 1);
  // Made here, the same records are replayed here.
  engine.ClearDB();
  engine.AddBackupChangeParam(u"HKLM", u"SOFTWARE\\App", u"A");
  SetRaw(u"SOFTWARE\\App", u"A", win::REG_SZ, Utf16z(u"fixed"));
  ASSERT_TRUE(engine.SaveBackupDB(file));
  // The load replaces the list instead of adding to it: the record from THERE would survive the
  // undo and leave a count of 1 at the end.
  ASSERT_TRUE(loaded.LoadBackupDB(file));
  loaded.UndoChanges(u"X", true);
  EXPECT_EQ(ReadApp(u"A"), u"here");
  EXPECT_EQ(loaded.Count(), 0);
}

TEST_F(BackupEngineTest, TwoSavesDifferButLoadTheSame) {
  engine.SetBackupId(u"A");
  engine.AddItem(brString, u"A", u"HKLM", u"K", u"V", u"text");
  engine.AddItem(brBinary, u"A", u"HKLM", u"K", u"B", String());
  TMemoryStream f1, f2;
  bool differ = false;
  // The byte at 28 is the scramble code, which changes from save to save but may come out equal by
  // chance, so up to eight pairs are tried.
  for (int i = 0; i < 8 && !differ; ++i) {
    engine.SaveBackupDB(f1);
    engine.SaveBackupDB(f2);
    differ = f1.Bytes()[28] != f2.Bytes()[28];
  }
  ASSERT_TRUE(differ);
  // Compares from the byte after the code, to show that the body itself is scrambled differently.
  EXPECT_NE(TBytes(f1.Bytes().begin() + 29, f1.Bytes().end()),
            TBytes(f2.Bytes().begin() + 29, f2.Bytes().end()));
  TZBackupEngine a, b;
  ASSERT_TRUE(a.LoadBackupDB(f1));
  ASSERT_TRUE(b.LoadBackupDB(f2));
  ASSERT_EQ(a.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(a.BackupDB()[i].Rec->X4, b.BackupDB()[i].Rec->X4);
    EXPECT_EQ(a.BackupDB()[i].Rec->RecType, b.BackupDB()[i].Rec->RecType);
  }
}

TEST_F(BackupEngineTest, OverlongTextIsLeftOutOfTheFile) {
  // The first record is too long to be stored. The save still succeeds and keeps the record after
  // it, recognised below by its value name W in X3.
  engine.AddItem(brString, u"A", u"HKLM", u"K", u"V", String(70000, u'x'));
  engine.AddItem(brString, u"A", u"HKLM", u"K", u"W", u"ok");
  TMemoryStream f;
  ASSERT_TRUE(engine.SaveBackupDB(f));
  TZBackupEngine l;
  ASSERT_TRUE(l.LoadBackupDB(f));
  ASSERT_EQ(l.Count(), 1);
  EXPECT_EQ(l.BackupDB()[0].Rec->X3, u"W");
}

TEST_F(BackupEngineTest, ScriptRecords) {
  std::vector<String> calls;
  // Matches on the beginning because the engine appends its own closing lines to each script. The
  // number returned here stands for the script's answer: 3 for the check, 7 for the undo, 0 for
  // others.
  engine.SetOnCallScript([&](const String& s) -> Cardinal {
    calls.push_back(s);
    return StartsStr(u"check3", s) ? 3 : StartsStr(u"undo", s) ? 7 : 0;
  });
  SetRaw(u"SOFTWARE\\App", u"A", win::REG_SZ, Utf16z(u"1"));
  engine.SetBackupId(u"S");
  engine.AddBackupChangeParam(u"HKLM", u"SOFTWARE\\App", u"A");
  SetRaw(u"SOFTWARE\\App", u"A", win::REG_SZ, Utf16z(u"2"));

  // a check that answers 3 ends the undo at once, nothing replayed
  engine.AddScripts(u"check3", u"", u"");
  EXPECT_EQ(engine.UndoChanges(u"S", false), 3u);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], u"check3 begin OutRes := IntToStr(Check); end.");
  Tree t;
  ReadTree(u"SOFTWARE\\App", t);
  EXPECT_EQ(t[u"SOFTWARE\\App"][u"A"].data, Utf16z(u"2"));

  // an undo script replaces the replay (the record is replaced, not added)
  engine.AddScripts(u"", u"undo", u"");
  calls.clear();
  EXPECT_EQ(engine.UndoChanges(u"S", false), 7u);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], u"undo begin OutRes := IntToStr(DoUndo); end.");
  EXPECT_EQ(engine.Count(), 2);

  // an end-undo script runs after the replay
  engine.AddScripts(u"", u"", u"final");
  calls.clear();
  EXPECT_EQ(engine.UndoChanges(u"S", true), 0u);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], u"final begin OutRes := IntToStr(DoUndo); end.");
  // ReadTree only adds and overwrites, so entries from the earlier snapshot would otherwise
  // remain.
  t.clear();
  ReadTree(u"SOFTWARE\\App", t);
  EXPECT_EQ(t[u"SOFTWARE\\App"][u"A"].data, Utf16z(u"1"));
  EXPECT_FALSE(engine.BackUpExists(u"S"));
}

TEST(BackupEngine64, KeyTreeInThe64BitViewComesBackThere) {
  testsupport::ScopedRegistryMachine machine{true};
  // A global that other tests in the process share, hence saved here and put back at the end.
  Cardinal saved = RegDefaultExtAccesFlags;
  RegDefaultExtAccesFlags = win::KEY_WOW64_64KEY;
  {
    win::HKEY k = nullptr;
    win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Native\\Sub", 0, nullptr, 0,
                         win::KEY_ALL_ACCESS | win::KEY_WOW64_64KEY, nullptr, &k, nullptr);
    TBytes v = Utf16z(u"64");
    win::RegSetValueExW(k, u"V", 0, win::REG_SZ, v.data(), win::DWORD(v.size()));
    win::RegCloseKey(k);
  }
  TZBackupEngine engine;
  engine.SetBackupId(u"W");
  engine.AddBackupDeleteKey(u"HKLM", u"SOFTWARE\\Native");
  ASSERT_FALSE(engine.BackupDB().empty());
  // The view in force while recording is kept as a prefix of the root name, which makes the record
  // independent of the global flag later on.
  EXPECT_EQ(engine.BackupDB()[0].Rec->X1, u"!X64!HKLM");
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.DeleteKey(u"SOFTWARE\\Native"));
  RegDefaultExtAccesFlags = 0;  // the undo runs in another mode: the records keep their view
  engine.UndoChanges(u"W", false);
  // SOFTWARE has separate 32-bit and 64-bit trees, so the key must be back in the one and must not
  // appear in the other.
  EXPECT_TRUE(KeyExists(u"SOFTWARE\\Native\\Sub", win::KEY_WOW64_64KEY));
  EXPECT_FALSE(KeyExists(u"SOFTWARE\\Native\\Sub", win::KEY_WOW64_32KEY));
  RegDefaultExtAccesFlags = saved;
}

}  // namespace
