#include "rtl/CodePages.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

std::atomic<Cardinal> gAnsiCodePage{1252};
std::atomic<Cardinal> gOemCodePage{850};

Cardinal Resolve(Cardinal cp) {
  if (cp == CP_ACP) return gAnsiCodePage.load(std::memory_order_relaxed);
  if (cp == CP_OEMCP) return gOemCodePage.load(std::memory_order_relaxed);
  return cp;
}

// A single-byte page: one character per byte, and the reverse map (-1 where the page lacks it),
// made at the first text encoded in the page (most runs only read texts of it).
struct SingleByteTable {
  char16_t toChar[256];
  bool defined[256] = {};
  std::once_flag reverseMade;
  std::vector<int16_t> toByte;
};

// The reverse map of a table whose characters are set: each character to its byte; a byte the
// page does not define reads as the character of the same value, or as a private-use one when
// the page already gives that character to another byte (toChar is settled when the table is
// made, so that decoding never waits for this).
void SettleUndefined(SingleByteTable& t) {
  std::vector<bool> used(65536, false);
  for (int b = 0; b < 256; ++b)
    if (t.defined[b]) used[t.toChar[b]] = true;
  for (int b = 0; b < 256; ++b)
    if (!t.defined[b]) {
      t.toChar[b] = used[char16_t(b)] ? char16_t(0xF700 + b) : char16_t(b);
      used[t.toChar[b]] = true;
    }
}

const int16_t* ReverseMap(const SingleByteTable& ATable) {
  auto& t = const_cast<SingleByteTable&>(ATable);
  std::call_once(t.reverseMade, [&t] {
    t.toByte.assign(65536, -1);
    for (int b = 0; b < 256; ++b)
      if (t.defined[b] && t.toByte[t.toChar[b]] < 0) t.toByte[t.toChar[b]] = int16_t(b);
    for (int b = 0; b < 256; ++b)
      if (!t.defined[b]) t.toByte[t.toChar[b]] = int16_t(b);
  });
  return t.toByte.data();
}

// Windows-1252, the ANSI page of most machines, known without iconv (whose modules a run would
// otherwise load at its first text): ISO 8859-1 with other characters at 0x80 to 0x9F; 0 marks
// the five bytes the page leaves undefined.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// What is known about a code page, built once and never freed.
struct PageInfo {
  bool supported = false;
  bool singleByte = false;
  std::string iconvName;
  std::unique_ptr<SingleByteTable> table;
};

bool IsLittleEndianHost() {
  const uint16_t one = 1;
  return *reinterpret_cast<const uint8_t*>(&one) == 1;
}

const char* Utf16Name() { return IsLittleEndianHost() ? "UTF-16LE" : "UTF-16BE"; }

std::unique_ptr<PageInfo> BuildPage(Cardinal cp) {
  auto info = std::make_unique<PageInfo>();
  info->iconvName = CodePageIconvName(cp);
  auto table = std::make_unique<SingleByteTable>();
  if (cp == 1252) {
    for (int b = 0; b < 256; ++b) {
      const char16_t c = b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b);
      table->toChar[b] = c;
      table->defined[b] = c != 0 || b == 0;
    }
  } else {
    iconv_t cd = iconv_open(Utf16Name(), info->iconvName.c_str());
    if (cd == iconv_t(-1)) return info;
    bool single = true;
    for (int b = 0; b < 256 && single; ++b) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char in = char(b);
      char16_t outBuf[4];
      char* ip = &in;
      size_t il = 1;
      char* op = reinterpret_cast<char*>(outBuf);
      size_t ol = sizeof outBuf;
      size_t r = iconv(cd, &ip, &il, &op, &ol);
      size_t produced = (sizeof outBuf - ol) / 2;
      if (r == size_t(-1) && errno == EINVAL) {
        single = false;  // a lead byte: the page is multi-byte
      } else if (r != size_t(-1) && produced == 1) {
        table->toChar[b] = outBuf[0];
        table->defined[b] = true;
      }
    }
    iconv_close(cd);
    info->supported = true;
    if (!single) return info;
  }
  info->supported = true;
  SettleUndefined(*table);
  info->singleByte = true;
  info->table = std::move(table);
  return info;
}

const PageInfo& Page(Cardinal cp) {
  thread_local Cardinal lastCp = ~0u;
  thread_local const PageInfo* last = nullptr;
  if (cp == lastCp && last) return *last;
  static std::mutex mutex;
  static std::map<Cardinal, std::unique_ptr<PageInfo>> pages;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = pages[cp];
  if (!slot) slot = BuildPage(cp);
  lastCp = cp;
  last = slot.get();
  return *slot;
}

// iconv handles per thread (an iconv handle is not thread-safe), cached per page and direction.
class IconvCache {
 public:
  ~IconvCache() {
    for (auto& [key, cd] : handles_) iconv_close(cd);
  }
  iconv_t Get(const std::string& name, bool encode) {
    auto key = std::make_pair(name, encode);
    auto it = handles_.find(key);
    if (it != handles_.end()) {
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);
      return it->second;
    }
    iconv_t cd =
        encode ? iconv_open(name.c_str(), Utf16Name()) : iconv_open(Utf16Name(), name.c_str());
    if (cd == iconv_t(-1)) return cd;
    handles_[key] = cd;
    return cd;
  }

 private:
  std::map<std::pair<std::string, bool>, iconv_t> handles_;
};

IconvCache& Handles() {
  thread_local IconvCache cache;
  return cache;
}

String DecodeMultiByte(std::string_view bytes, const PageInfo& info) {
  iconv_t cd = Handles().Get(info.iconvName, false);
  String out;
  if (cd == iconv_t(-1)) {
    for (unsigned char c : bytes) out += char16_t(c);
    return out;
  }
  out.reserve(bytes.size());
  std::vector<char16_t> buf(bytes.size() + 16);
  char* ip = const_cast<char*>(bytes.data());
  size_t il = bytes.size();
  while (il > 0) {
    char* op = reinterpret_cast<char*>(buf.data());
    size_t ol = buf.size() * 2;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf.data(), (buf.size() * 2 - ol) / 2);
    if (r == size_t(-1)) {
      if (errno == E2BIG) continue;
      // an invalid or cut-off sequence: one '?' for its first byte, then go on
      out += u'?';
      ++ip;
      --il;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

AnsiString EncodeMultiByte(StringView text, const PageInfo& info) {
  iconv_t cd = Handles().Get(info.iconvName, true);
  AnsiString out;
  if (cd == iconv_t(-1)) {
    for (char16_t c : text) out += c < 256 ? char(c) : '?';
    return out;
  }
  out.reserve(text.size() * 2);
  std::vector<char> buf(text.size() * 4 + 16);
  char* ip = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
  size_t il = text.size() * 2;
  while (il > 0) {
    char* op = buf.data();
    size_t ol = buf.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf.data(), buf.size() - ol);
    if (r == size_t(-1)) {
      if (errno == E2BIG) continue;
      // a character the page lacks (or a lone surrogate): '?' for it
      out += '?';
      const char16_t* cp = reinterpret_cast<const char16_t*>(ip);
      size_t skip =
          (il >= 4 && *cp >= 0xD800 && *cp <= 0xDBFF && cp[1] >= 0xDC00 && cp[1] <= 0xDFFF) ? 4 : 2;
      if (skip > il) skip = il;
      ip += skip;
      il -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // the end of a stateful encoding
  char* op = buf.data();
  size_t ol = buf.size();
  iconv(cd, nullptr, nullptr, &op, &ol);
  out.append(buf.data(), buf.size() - ol);
  return out;
}

// Pages whose names are not "CP" + number for iconv, or that a declaration names (a null name:
// the default rule of the function).
struct TNamedPage {
  Cardinal cp;
  const char* iconv;
  const char* charset;
};
const TNamedPage kNamedPages[] = {
    {65001, "UTF-8", "utf-8"},
    {20127, "ASCII", "US-ASCII"},
    {20866, "KOI8-R", "KOI8-R"},
    {21866, "KOI8-U", "KOI8-U"},
    {10000, "MACINTOSH", "macintosh"},
    {10007, "MAC-CYRILLIC", nullptr},
    {10029, "MAC-CENTRALEUROPE", nullptr},
    {20932, "EUC-JP", "EUC-JP"},
    {51932, "EUC-JP", "EUC-JP"},
    {51949, "EUC-KR", "EUC-KR"},
    {54936, "GB18030", "GB18030"},
    {50220, "ISO-2022-JP", "ISO-2022-JP"},
    {1361, "JOHAB", nullptr},
    {28603, "ISO-8859-13", "ISO-8859-13"},
    {28605, "ISO-8859-15", "ISO-8859-15"},
    {874, nullptr, "windows-874"},
    {932, nullptr, "Shift_JIS"},
    {936, nullptr, "GBK"},
    {949, nullptr, "EUC-KR"},
    {950, nullptr, "Big5"},
    {866, nullptr, "IBM866"},
};

const TNamedPage* NamedPage(Cardinal cp) {
  for (const TNamedPage& p : kNamedPages)
    if (p.cp == cp) return &p;
  return nullptr;
}

}  // namespace

std::string CodePageIconvName(Cardinal codePage) {
  const Cardinal cp = Resolve(codePage);
  if (const TNamedPage* p = NamedPage(cp); p && p->iconv) return p->iconv;
  if (cp >= 28591 && cp <= 28599) return "ISO-8859-" + std::to_string(cp - 28590);
  return "CP" + std::to_string(cp);
}

std::string CodePageCharsetName(Cardinal codePage) {
  const Cardinal cp = Resolve(codePage);
  if (!IsCodePageSupported(cp)) return std::string();
  if (const TNamedPage* p = NamedPage(cp); p && p->charset) return p->charset;
  if (cp >= 1250 && cp <= 1258) return "windows-" + std::to_string(cp);
  if (cp >= 28591 && cp <= 28599) return "ISO-8859-" + std::to_string(cp - 28590);
  return std::string();
}

bool TryStringToCodePage(StringView text, Cardinal codePage, AnsiString& AOut) {
  const Cardinal cp = Resolve(codePage);
  if (cp != CP_UTF8 && Page(cp).singleByte) {
    // The reverse map is the inverse of the page's own: a text reads back exactly when each of
    // its characters has a byte. One pass, no reading back.
    const int16_t* t = ReverseMap(*Page(cp).table);
    AnsiString bytes(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
      const int16_t b = t[text[i]];
      if (b < 0) return false;
      bytes[i] = char(b);
    }
    AOut = std::move(bytes);
    return true;
  }
  AnsiString bytes = StringToCodePage(text, codePage);
  // A character the page lacks became '?': the bytes no longer read back as the text.
  if (CodePageToString(bytes, codePage) != text) return false;
  AOut = std::move(bytes);
  return true;
}

bool IsCodePageSupported(Cardinal codePage) {
  Cardinal cp = Resolve(codePage);
  return cp == CP_UTF8 || Page(cp).supported;
}

String CodePageToString(std::string_view bytes, Cardinal codePage) {
  Cardinal cp = Resolve(codePage);
  if (cp == CP_UTF8) return UTF8ToString(bytes);
  const PageInfo& info = Page(cp);
  if (info.singleByte) {
    String out(bytes.size(), u'\0');
    const char16_t* t = info.table->toChar;
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = t[static_cast<unsigned char>(bytes[i])];
    return out;
  }
  return DecodeMultiByte(bytes, info);
}

AnsiString StringToCodePage(StringView text, Cardinal codePage) {
  Cardinal cp = Resolve(codePage);
  if (cp == CP_UTF8) return UTF8Encode(text);
  const PageInfo& info = Page(cp);
  if (info.singleByte) {
    AnsiString out(text.size(), '\0');
    const int16_t* t = ReverseMap(*info.table);
    size_t o = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      char16_t c = text[i];
      int16_t b = t[c];
      if (b < 0) {
        b = '?';
        // a surrogate pair is one character: one '?'
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
          ++i;
      }
      out[o++] = char(b);
    }
    out.resize(o);
    return out;
  }
  return EncodeMultiByte(text, info);
}

void SetAnsiCodePage(Cardinal codePage) {
  if (codePage != CP_ACP && codePage != CP_OEMCP) gAnsiCodePage.store(codePage);
}
Cardinal GetAnsiCodePage() { return gAnsiCodePage.load(); }
void SetOemCodePage(Cardinal codePage) {
  if (codePage != CP_ACP && codePage != CP_OEMCP) gOemCodePage.store(codePage);
}
Cardinal GetOemCodePage() { return gOemCodePage.load(); }

String AnsiToString(std::string_view s) { return CodePageToString(s, CP_ACP); }
AnsiString StringToAnsi(StringView s) { return StringToCodePage(s, CP_ACP); }
String OemToString(std::string_view s) { return CodePageToString(s, CP_OEMCP); }
AnsiString StringToOem(StringView s) { return StringToCodePage(s, CP_OEMCP); }
