/*
 * Turns a help request or a clicked link into a page name, and serves that page's bytes from a
 * compiled help file. Page names pass through one normalizer, so requests, links and lookups agree
 * on the form "/name". Opening a file replaces the unpacker held before and then reads the start
 * page through the same lookup and read path that serves pages. Without an open file, lookups and
 * reads simply fail.
 */
#include "shell/uHelpViewer.h"

#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "engine/zCHMUnpacker.h"
#include "rtl/CodePages.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

namespace {

// The largest page the viewer reads (the help's pages are a few kilobytes).
constexpr size_t kMaxPage = 16u << 20;

// An empty name comes back as "/", so callers test size() > 1 to learn whether a page was really
// named. For example, "sub\a.htm" becomes "/sub/a.htm".
String WithRoot(const String& APage) {
  String p = Trim(APage);
  for (char16_t& c : p)
    if (c == u'\\') c = u'/';
  if (p.empty() || p[0] != u'/') p.insert(p.begin(), u'/');
  return p;
}

String WithoutFragment(const String& AHref) {
  const size_t hash = AHref.find(u'#');
  return hash == String::npos ? AHref : AHref.substr(0, hash);
}

bool StartsNoCase(const String& AText, const String& APrefix) {
  return AText.size() >= APrefix.size() &&
         LowerCase(AText.substr(0, APrefix.size())) == LowerCase(APrefix);
}

}  // namespace

void SplitHelpRequest(const String& ARequest, String& AFile, String& APage) {
  const size_t sep = ARequest.find(u"::");
  if (sep == String::npos) {
    AFile = ARequest;
    APage.clear();
    return;
  }
  // ARequest is read again after this assignment, so AFile must not be the same string.
  AFile = ARequest.substr(0, sep);
  const String page = Trim(ARequest.substr(sep + 2));
  APage = page.empty() || page == u"/" ? String() : WithRoot(page);
}

THtmlHelpHandler MakeWindowlessHelpHandler() {
  return [](void*, const AnsiString& ARequest, Cardinal ACommand, uintptr_t) -> Integer {
    if (ACommand != HH_DISPLAY_TOPIC) return 0;
    AddToLog(u"$QVT2104 " + AnsiToString(ARequest), ltPlain);
    return -1;
  };
}

// APage counts only when the result is Page: a refused link such as "/#x" leaves "/" in it.
THelpLinkKind ClassifyHelpLink(const String& AHref, String& APage) {
  APage.clear();
  const String href = Trim(AHref);
  // Compiled-help addresses of a page: the part after "::" names it.
  if (StartsNoCase(href, u"ms-its:") || StartsNoCase(href, u"mk:@msitstore:") ||
      StartsNoCase(href, u"its:")) {
    const size_t sep = href.find(u"::");
    if (sep == String::npos) return THelpLinkKind::Refused;
    // The file named before "::" is dropped, so such a link is looked up in the help file already
    // open.
    APage = WithRoot(WithoutFragment(href.substr(sep + 2)));
    return APage.size() > 1 ? THelpLinkKind::Page : THelpLinkKind::Refused;
  }
  for (const char16_t* scheme : {u"http:", u"https:", u"ftp:", u"mailto:"})
    if (StartsNoCase(href, scheme)) return THelpLinkKind::External;
  // A page of the file: a name from the root, no scheme of its own.
  if (!href.empty() && href[0] == u'/') {
    APage = WithRoot(WithoutFragment(href));
    return APage.size() > 1 ? THelpLinkKind::Page : THelpLinkKind::Refused;
  }
  return THelpLinkKind::Refused;
}

THelpFile::THelpFile() = default;
// Defined here, where TCHMUnpacker is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
THelpFile::~THelpFile() = default;

void THelpFile::Close() {
  FCHM.reset();
  FFileName.clear();
  FStartPage.clear();
}

THelpOpen THelpFile::Open(const String& AFileName) {
  Close();
  if (!FileExistsW(AFileName)) return THelpOpen::Missing;
  // Held locally until it opens, so a failure leaves the object closed.
  auto chm = std::make_unique<TCHMUnpacker>(AFileName);
  try {
    if (!chm->OpenCHM()) return THelpOpen::Damaged;
  } catch (...) {
    return THelpOpen::Damaged;  // there, but it cannot be opened for reading
  }
  FCHM = std::move(chm);
  FFileName = AFileName;
  // Must follow the assignment of FCHM, because ReadStartPage reads through it.
  FStartPage = ReadStartPage();
  return THelpOpen::Opened;
}

bool THelpFile::HasPage(const String& APage) const {
  return FCHM && FCHM->SearchDirItem(WithRoot(APage)) >= 0;
}

bool THelpFile::Read(const String& APage, TBytes& AData) {
  AData.clear();
  if (!FCHM) return false;
  const int i = FCHM->SearchDirItem(WithRoot(APage));
  if (i < 0) return false;
  const TCHMDirItem item = FCHM->DirItems[size_t(i)];
  // The listed length is checked before anything is unpacked.
  if (item.Length > kMaxPage) return false;
  TMemoryStream out;
  try {
    if (!FCHM->ExtractToStream(out, item)) return false;
  } catch (...) {
    return false;
  }
  // Reached only after a full extraction; on every failure AData stays empty.
  AData = out.TakeBytes();
  return true;
}

// "#SYSTEM": a 4-byte version, then records of a 16-bit code, a 16-bit length and the data; code 2
// holds the default topic, NUL-terminated.
String THelpFile::ReadStartPage() {
  const String fallback = u"/index.htm";
  TBytes sys;
  if (!Read(u"/#SYSTEM", sys)) return fallback;
  size_t pos = 4;
  while (pos + 4 <= sys.size()) {
    const unsigned code = sys[pos] | (sys[pos + 1] << 8);
    const size_t len = sys[pos + 2] | (sys[pos + 3] << 8);
    pos += 4;
    // A record that claims more than the remaining bytes ends the search. The subtraction cannot
    // wrap, as the loop condition guarantees pos <= size.
    if (len > sys.size() - pos) break;
    if (code == 2) {
      std::string name(reinterpret_cast<const char*>(sys.data() + pos), len);
      // Without a NUL, find gives npos and min keeps the whole record.
      name.resize(std::min(name.size(), name.find('\0')));
      const String page = WithRoot(UTF8ToString(name));
      // The first code 2 record decides, and its page must exist in the file; the fallback itself
      // is not checked.
      return page.size() > 1 && HasPage(page) ? page : fallback;
    }
    pos += len;
  }
  return fallback;
}

TBytes MissingTopicPage(const String& APage) {
  const String title = EscapeEntities(TranslateStr(u"$QVT2140"));
  const String html = u"<html><head><meta charset=\"utf-8\"><title>" + title +
                      u"</title></head><body><h1>" + title + u"</h1><p>" + EscapeEntities(APage) +
                      u"</p></body></html>";
  const std::string bytes = UTF8Encode(html);
  return TBytes(bytes.begin(), bytes.end());
}
