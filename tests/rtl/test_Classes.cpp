/*
 * Runs string lists and streams through tables of inputs and exact expected results. The list
 * tests go from splitting and quoting text, through name lookup and sorting, to files whose
 * encoding is detected on load and kept on save. The stream tests start in memory, move to real
 * files in a temporary directory, and end with file access redirected through a replaceable
 * opener. The ANSI code page and the file opener are shared by the whole process, so a test that
 * changes either one puts it back before it ends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

// Host paths are UTF-8 bytes, while the list and stream methods under test take a String.
String W(const std::string& hostPath) { return UTF8ToString(hostPath); }

std::vector<String> Items(const TStrings& l) { return l.Items(); }

}  // namespace

TEST(StringList, TextSplitsAtEveryLineBreakAndJoinsWithCrlf) {
  // CR, LF and CRLF each end one line, and CRLF counts once: in "a\r\r\nb" the lone CR ends "a"
  // and the CRLF after it ends an empty line, which gives three items. A break at the very end
  // adds no further item.
  struct {
    const char16_t* text;
    std::vector<String> lines;
  } cases[] = {{u"", {}},
               {u"a", {u"a"}},
               {u"a\r\nb", {u"a", u"b"}},
               {u"a\nb\rc\r\n", {u"a", u"b", u"c"}},
               {u"a\n\nb", {u"a", u"", u"b"}},
               {u"\r\n", {u""}},
               {u"a\r\r\nb", {u"a", u"", u"b"}}};
  for (auto& c : cases) {
    TStringList l;
    l.SetText(c.text);
    EXPECT_EQ(Items(l), c.lines) << UTF8Encode(c.text);
  }
  TStringList l;
  l.Add(u"x");
  l.Add(u"");
  l.Add(u"y");
  EXPECT_EQ(l.Text(), u"x\r\n\r\ny\r\n");
  // Only the break after the last item goes; the breaks between items stay, so the empty middle
  // item still survives a reload.
  l.TrailingLineBreak = false;
  EXPECT_EQ(l.Text(), u"x\r\n\r\ny");
  TStringList empty;
  EXPECT_EQ(empty.Text(), u"");
}

// A single empty item has to be written as a pair of quotes, because empty text reads back as no
// items at all. Next to a comma an empty item needs no quotes: "a," reads back as "a" and "".
TEST(StringList, CommaTextQuotingRoundTrips) {
  struct {
    std::vector<String> items;
    const char16_t* comma;
  } cases[] = {{{u"a", u"b", u"c"}, u"a,b,c"},
               {{u"a b", u"c"}, u"\"a b\",c"},
               {{u"say \"hi\"", u"x,y"}, u"\"say \"\"hi\"\"\",\"x,y\""},
               {{u""}, u"\"\""},
               {{u"a", u""}, u"a,"},
               {{u"", u"b"}, u",b"},
               {{}, u""}};
  for (auto& c : cases) {
    TStringList l;
    l.AddStrings(c.items);
    EXPECT_EQ(l.CommaText(), c.comma);
    TStringList back;
    back.SetCommaText(l.CommaText());
    EXPECT_EQ(Items(back), c.items) << UTF8Encode(c.comma);
  }
  // reading: blanks separate items unless quoted; blanks around items are dropped
  struct {
    const char16_t* text;
    std::vector<String> items;
  } reads[] = {{u" a b , c ", {u"a", u"b", u"c"}},
               {u"\"a, b\" ,c", {u"a, b", u"c"}},
               {u"\"open", {u"open"}},
               {u"a,,b", {u"a", u"", u"b"}},
               {u"a\0b", {u"a", u"b"}}};
  for (auto& r : reads) {
    TStringList l;
    String text = r.text;
    // The table holds a plain pointer, so the copy above stops at the zero and arrives as "a". The
    // explicit length 3 brings the zero and the "b" back.
    if (text == u"a") text = String(u"a\0b", 3);  // an embedded zero is a blank, never a hang
    l.SetCommaText(text);
    EXPECT_EQ(Items(l), r.items) << UTF8Encode(text);
  }
}

TEST(StringList, DelimitedTextWithStrictDelimiter) {
  TStringList l;
  l.Delimiter = u';';
  // With a strict delimiter only the semicolon separates, so blanks belong to the items. Quotes
  // still work, which keeps "d;e" whole.
  l.StrictDelimiter = true;
  l.SetDelimitedText(u" a b ;c;\"d;e\"");
  EXPECT_EQ(Items(l), (std::vector<String>{u" a b ", u"c", u"d;e"}));
  EXPECT_EQ(l.DelimitedText(), u" a b ;c;\"d;e\"");
  l.StrictDelimiter = false;
  // Without the strict rule a blank would split the item on reading, so " a b " is now quoted
  // while "c" stays bare.
  EXPECT_EQ(l.DelimitedText(), u"\" a b \";c;\"d;e\"");
}

TEST(StringList, NamesAndValues) {
  TStringList l;
  l.SetText(u"Path=C:\\x\r\nnoseparator\r\nMode==2\r\npath=second");
  EXPECT_EQ(l.Values(u"PATH"), u"C:\\x");  // case-insensitive, the first wins
  // The line is cut at its first separator, so "Mode==2" has the name "Mode" and the value "=2".
  EXPECT_EQ(l.Values(u"Mode"), u"=2");
  EXPECT_EQ(l.Names(1), u"");
  EXPECT_EQ(l.ValueFromIndex(1), u"");  // a line without separator has no value
  EXPECT_EQ(l.IndexOfName(u"mode"), 2);
  // An existing name is rewritten at its own index, here 2, while a name not yet in the list is
  // appended.
  l.SetValues(u"Mode", u"3");
  EXPECT_EQ(l[2], u"Mode=3");
  l.SetValues(u"New", u"v");
  EXPECT_EQ(l[l.Count() - 1], u"New=v");
  l.SetValues(u"path", u"");  // removes the first line of that name
  EXPECT_EQ(l[0], u"noseparator");
  // With the first "Path" line gone, the later "path=second" is no longer hidden behind it.
  EXPECT_EQ(l.Values(u"path"), u"second");
  l.NameValueSeparator = u':';
  l.Add(u"k:v");
  EXPECT_EQ(l.Values(u"K"), u"v");
  EXPECT_THROW(l.Get(99), EStringListError);
  EXPECT_THROW(l.Delete(-1), EStringListError);
}

TEST(StringList, SortedListsAndDuplicates) {
  TStringList l;
  l.AddStrings(std::vector<String>{u"b", u"C", u"a", u"B"});
  EXPECT_EQ(l.IndexOf(u"c"), 1);  // case-insensitive
  l.SetSorted(true);
  // "b" and "B" compare equal, yet both stay: switching sorting on orders the list but does not
  // remove duplicates already in it.
  EXPECT_EQ(Items(l), (std::vector<String>{u"a", u"b", u"B", u"C"}));
  EXPECT_EQ(l.Add(u"A"), 0);  // dupIgnore: the existing index
  EXPECT_EQ(l.Count(), 4);
  int at;
  EXPECT_TRUE(l.Find(u"c", at));
  EXPECT_EQ(at, 3);
  // On a miss the index tells where the text would go: "bb" belongs after "B" at 2 and before "C",
  // hence 3.
  EXPECT_FALSE(l.Find(u"bb", at));
  EXPECT_EQ(at, 3);
  // A caller-chosen position could break the order that Find relies on, so a sorted list refuses
  // Insert.
  EXPECT_THROW(l.Insert(0, u"z"), EStringListError);
  l.SetDuplicates(dupError);
  EXPECT_THROW(l.Add(u"a"), EStringListError);
  l.SetDuplicates(dupAccept);
  l.Add(u"a");
  EXPECT_EQ(l.Count(), 5);
  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOf(u"c"), -1);
  // The exact index is left open; what counts is that the same spelling is still found after the
  // comparison rule changed.
  EXPECT_GE(l.IndexOf(u"C"), 0);

  TStringList p(true);
  p.AddStrings(std::vector<String>{u"b", u"_x", u"A"});
  // By character value "A" (65) would come before "_" (95), so this order shows that the list does
  // not compare raw codes.
  EXPECT_EQ(p.CommaText(), u"_x,A,b");  // punctuation before letters, as Windows sorts

  TStringList u;
  u.AddStrings(std::vector<String>{u"10", u"9", u"100"});
  // The callback gets two indexes into the list rather than two strings. Comparing as numbers
  // matters here, as text order would put "100" before "9".
  u.CustomSort([](const TStringList& s, int a, int b) { return StrToInt(s[a]) - StrToInt(s[b]); });
  EXPECT_EQ(Items(u), (std::vector<String>{u"9", u"10", u"100"}));
  u.Exchange(0, 2);
  // The exchange turns 9, 10, 100 into 100, 10, 9; moving item 0 to index 1 then gives 10, 100, 9.
  u.Move(0, 1);
  EXPECT_EQ(Items(u), (std::vector<String>{u"10", u"100", u"9"}));

  TStringList copy;
  copy.Assign(l);
  EXPECT_TRUE(copy.Sorted());
  EXPECT_TRUE(copy.Equals(l));
}

TEST(StringList, LoadHonoursBomsElseAnsi) {
  testsupport::TempDir dir;
  const String text = u"\u041f\u0440\u0438\u0432\u0435\u0442\r\nline 2\r\n";
  std::string le = "\xFF\xFE";
  // The low byte goes first, so U+041F becomes 1F 04; the big-endian loop below swaps the two.
  for (char16_t c : text) le += char(c & 0xFF), le += char(c >> 8);
  std::string be = "\xFE\xFF";
  for (char16_t c : text) be += char(c >> 8), be += char(c & 0xFF);
  // The fallback is what the caller asks for and found is what the list must report. In the first
  // three rows a byte-order mark overrides the ANSI fallback; the last two have no mark, so the
  // fallback stands.
  struct {
    std::string bytes;
    TEncoding fallback, found;
  } cases[] = {{"\xEF\xBB\xBF" + UTF8Encode(text), TEncoding::ANSI, TEncoding::UTF8},
               {le, TEncoding::ANSI, TEncoding::UTF16LE},
               {be, TEncoding::ANSI, TEncoding::UTF16BE},
               {UTF8Encode(text), TEncoding::UTF8NoBOM, TEncoding::UTF8NoBOM},
               {StringToCodePage(text, 1251), TEncoding::ANSI, TEncoding::ANSI}};
  SetAnsiCodePage(1251);
  for (auto& c : cases) {
    WriteHostFile(dir / "in.txt", c.bytes);
    TStringList l;
    l.LoadFromFile(W(dir / "in.txt"), c.fallback);
    EXPECT_EQ(l.Text(), text) << int(c.found);
    EXPECT_EQ(l.Encoding(), c.found);
    l.SaveToFile(W(dir / "out.txt"));  // written back as it was found
    EXPECT_EQ(ReadHostFile(dir / "out.txt"), c.bytes) << int(c.found);
  }
  // The page is process-wide, and the checks below need 1252: there U+00E9 is the byte E9, while
  // U+0416 has no byte and becomes "?".
  SetAnsiCodePage(1252);

  TStringList l;
  l.Add(u"\u00e9\u0416");
  l.SaveToFile(W(dir / "ansi.txt"));
  EXPECT_EQ(ReadHostFile(dir / "ansi.txt"), "\xE9?\r\n");
  l.SaveToFile(W(dir / "u8.txt"), TEncoding::UTF8);
  EXPECT_EQ(ReadHostFile(dir / "u8.txt"), "\xEF\xBB\xBF\xC3\xA9\xD0\x96\r\n");
  l.SaveToFile(W(dir / "u16.txt"), TEncoding::UTF16LE);
  // The literal contains zero bytes, so its length is given: 2 for the mark plus 4 characters of 2
  // bytes each make 10.
  EXPECT_EQ(ReadHostFile(dir / "u16.txt"), std::string("\xFF\xFE\xE9\x00\x16\x04\r\x00\n\x00", 10));
  EXPECT_THROW(l.LoadFromFile(W(dir / "missing.txt")), EFOpenError);
}

// A text file without a byte-order mark is taken as UTF-8 only when its bytes are that and hold
// more than ASCII; 8-bit text of a Windows code page stays ANSI.
TEST(StringList, TextFileEncodingTellsUtf8FromACodePage) {
  // In the 1251 row D2 would open a two-byte UTF-8 sequence, but E5 is not a continuation byte (80
  // to BF), so the text cannot be UTF-8.
  const struct {
    std::string bytes;
    TEncoding want;
  } cases[] = {
      {"plain ascii\r\n", TEncoding::ANSI},
      {"C:\\\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82.exe", TEncoding::UTF8NoBOM},  // Тест, UTF-8
      {"C:\\\xD2\xE5\xF1\xF2.exe", TEncoding::ANSI},                       // Тест, 1251
      {"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80", TEncoding::UTF8NoBOM},
      {"cut \xD0", TEncoding::ANSI},           // a sequence the end cuts
      {"overlong \xC0\xAF", TEncoding::ANSI},  // "/" written in two bytes
      {"surrogate \xED\xA0\x80", TEncoding::ANSI},
      {"M\xFCller", TEncoding::ANSI},  // 1252
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextFileEncoding(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
              c.want)
        << c.bytes;
}

TEST(Streams, MemoryStreamSeekReadWrite) {
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  EXPECT_EQ(m.Size(), 5);
  EXPECT_EQ(m.Seek(-2, soFromEnd), 3);
  char buf[8] = {};
  // Read may return less than was asked: two bytes remain after position 3, and at the end it
  // answers 0 instead of throwing.
  EXPECT_EQ(m.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "lo");
  EXPECT_EQ(m.Read(buf, 8), 0);
  m.SetPosition(7);  // past the end: a write fills the gap with zeros
  m.WriteBuffer("!", 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size())),
            std::string("hello\0\0!", 8));
  EXPECT_THROW(m.Seek(-1, soFromBeginning), EStreamError);
  m.SetPosition(6);
  // ReadBuffer is all or nothing: only 2 of the 5 bytes asked for remain after position 6 in a
  // stream of 8.
  EXPECT_THROW(m.ReadBuffer(buf, 5), EReadError);
  m.SetSize(2);
  // Shrinking the stream pulls a position beyond the new end back to that end.
  EXPECT_EQ(m.Position(), 2);

  const uint8_t data[] = {1, 2, 3};
  TViewStream v(data, 3);
  EXPECT_THROW(v.WriteBuffer(data, 1), EWriteError);
  TMemoryStream copy;
  // A count of 0 stands for the whole source, here three bytes. A positive count starts at the
  // source's current position, so from 1 a count of 2 gives {2, 3}.
  EXPECT_EQ(copy.CopyFrom(v, 0), 3);
  EXPECT_EQ(copy.Bytes(), (TBytes{1, 2, 3}));
  v.SetPosition(1);
  TMemoryStream part;
  part.CopyFrom(v, 2);
  EXPECT_EQ(part.Bytes(), (TBytes{2, 3}));
  v.SetPosition(2);
  // One byte is left at position 2, and a copy that cannot deliver its full count throws rather
  // than ending short.
  EXPECT_THROW(part.CopyFrom(v, 5), EReadError);
}

// ReadAll takes what the stream gives from its position to its end, whatever size it names and
// however little each read answers: a file that grew or shrank since its size was taken.
TEST(Streams, ReadAllTakesWhatTheStreamGivesNotTheSizeItNames) {
  // Reports a size unrelated to its data and returns at most FStep bytes per read, so a caller
  // that trusts Size or a single Read loses or invents bytes.
  class TOddStream : public TMemoryStream {
   public:
    TOddStream(TBytes AData, Int64 ANamed, Int64 AStep)
        : TMemoryStream(std::move(AData)), FNamed(ANamed), FStep(AStep) {}
    Int64 Size() override { return FNamed; }
    Int64 Read(void* ABuf, Int64 ACount) override {
      return TMemoryStream::Read(ABuf, std::min(ACount, FStep));
    }

   private:
    Int64 FNamed, FStep;
  };
  TBytes data(200000);
  // i * 7 alone repeats every 256 bytes; the i / 251 term shifts that pattern, so a chunk that is
  // repeated or misplaced shows up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 251);
  // The named size is right, too small, zero, negative or too large. A step of 1 << 30 leaves
  // reads uncapped, and 7 forces tens of thousands of them. The last row starts at 199999, with
  // one byte left to read.
  const struct {
    Int64 named, step, from;
  } cases[] = {
      {200000, 1 << 30, 0}, {200000, 7, 0},     {200000, 70000, 123}, {1000, 1 << 30, 0},
      {1000, 333, 10},      {0, 1 << 30, 0},    {-1, 4096, 5},        {900000, 1 << 30, 0},
      {900000, 65536, 199999},
  };
  for (const auto& c : cases) {
    TOddStream s(data, c.named, c.step);
    s.SetPosition(c.from);
    EXPECT_EQ(s.ReadAll(), TBytes(data.begin() + c.from, data.end()))
        << c.named << " " << c.step << " " << c.from;
  }
  TMemoryStream empty;
  EXPECT_TRUE(empty.ReadAll().empty());
}

TEST(Streams, FileStreamModesAndErrors) {
  testsupport::TempDir dir;
  String name = W(dir / "f.bin");
  {
    // Each stream lives in its own block, so the file is closed before the next step opens or
    // reads it.
    TFileStream f(name, fmCreate);
    f.WriteBuffer("abcdef", 6);
    f.SetSize(4);
    // The position stood at 6 after the write and follows the cut down to 4.
    EXPECT_EQ(f.Position(), 4);
  }
  EXPECT_EQ(ReadHostFile(dir / "f.bin"), "abcd");
  {
    TFileStream f(name, fmOpenReadWrite | fmShareExclusive);
    // Opening for read and write keeps the contents, so the two bytes are appended to "abcd" and
    // the file grows to 6.
    f.Seek(0, soFromEnd);
    f.WriteBuffer("XY", 2);
  }
  {
    TFileStream f(name, fmOpenRead);
    EXPECT_EQ(f.Size(), 6);
    EXPECT_THROW(f.WriteBuffer("z", 1), EWriteError);
  }
  TMemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ(m.Size(), 6);
  m.SaveToFile(W(dir / "g.bin"));
  EXPECT_EQ(ReadHostFile(dir / "g.bin"), "abcdXY");

  try {
    TFileStream f(W(dir / "nope.bin"), fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message.find(W(dir / "nope.bin")), String::npos);
    // The code is the Windows one for a file not found, whatever the host's own error number is.
    EXPECT_EQ(TFileStream::LastOpenError(), 2u);
  }
  EXPECT_THROW(TFileStream(W(dir / "no/such/dir.bin"), fmCreate), EFCreateError);
  TBytes bytes;
  uint32_t err = 0;
  // This function reports failure by its result and the optional error argument, where the stream
  // constructor throws.
  EXPECT_FALSE(ReadFileBytes(W(dir / "nope.bin"), bytes, &err));
  EXPECT_EQ(err, 2u);
}

TEST(Streams, FilesGoThroughTheInstalledOpener) {
  testsupport::TempDir dir;
  // Maps each Windows path to its bare file name under root and counts the closes, so the test can
  // tell which opens reached the opener and which were given back.
  struct Recorder : rtl::FileOpener {
    std::string root;
    std::vector<String> opened;
    int closes = 0;
    int Open(const String& path, uint32_t mode, uint32_t& err) override {
      opened.push_back(path);
      if (path == u"C:\\locked.txt") {
        err = 32;
        return -1;
      }
      std::string host = root + "/" + UTF8Encode(ExtractFileName(path));
      // Only the high byte of the mode is compared. Modes other than create open read-only, which
      // is enough for the load below.
      int flags = (mode & 0xFF00) == fmCreate ? O_RDWR | O_CREAT | O_TRUNC : O_RDONLY;
      int fd = ::open(host.c_str(), flags | O_CLOEXEC, 0644);
      // errno has to be turned into a Windows code at once, before another call can overwrite it.
      if (fd < 0) err = rtl::ErrnoToWinError(errno);
      return fd;
    }
    void Close(int fd) override {
      ++closes;
      ::close(fd);
    }
  } rec;
  rec.root = dir.path();
  rtl::SetFileOpener(&rec);
  TStringList l;
  l.Add(u"one");
  l.SaveToFile(u"C:\\Windows\\list.txt");
  TStringList back;
  back.LoadFromFile(u"C:\\Windows\\list.txt");
  EXPECT_THROW(TFileStream(u"C:\\locked.txt", fmOpenRead), EFOpenError);
  EXPECT_EQ(TFileStream::LastOpenError(), 32u);
  // rec is a local object, so it must be uninstalled before it goes out of scope; a null pointer
  // brings the default opener back.
  rtl::SetFileOpener(nullptr);
  EXPECT_EQ(Items(back), (std::vector<String>{u"one"}));
  EXPECT_EQ(ReadHostFile(dir / "list.txt"), "one\r\n");
  EXPECT_EQ(rec.opened.size(), 3u);
  // Three opens but two closes: the locked file never yielded a descriptor, so there was nothing
  // to close.
  EXPECT_EQ(rec.closes, 2);
  EXPECT_EQ(&rtl::GetFileOpener(), &rtl::DefaultFileOpener());
}
