#include "platform/FileMask.h"

#include <vector>

#include "platform/PathMap.h"

namespace platform {

namespace {

// The expression alphabet of the file system's matcher: the DOS forms of the wildcards.
constexpr char16_t kStar = 0xF000;     // any run
constexpr char16_t kQm = 0xF001;       // one character
constexpr char16_t kDosStar = 0xF002;  // any run not taking the name's last dot
constexpr char16_t kDosQm = 0xF003;    // one character, or nothing before a dot / at the end
constexpr char16_t kDosDot = 0xF004;   // a dot, or nothing at the end

std::vector<char16_t> Translate(StringView mask) {
  String m(mask);
  bool trailingDot = false;
  // Windows drops trailing dots of the name it is given; "*." then means "no extension".
  while (!m.empty() && m.back() == u'.') {
    m.pop_back();
    trailingDot = true;
  }
  if (m == u"*.*") m.resize(1);  // "*"
  std::vector<char16_t> e;
  for (size_t i = 0; i < m.size(); ++i) {
    char16_t c = m[i];
    if (c == u'?') {
      e.push_back(kDosQm);
      if (i > 0 && m[i - 1] == u'.') e[e.size() - 2] = kDosDot;
    } else if (c == u'*') {
      e.push_back(kStar);
      if (i > 0 && m[i - 1] == u'.') e[e.size() - 2] = kDosDot;
    } else if (c == u'.') {
      if (i > 0 && m[i - 1] == u'*') e.back() = kDosStar;
      e.push_back(u'.');
    } else {
      e.push_back(FoldChar(c));
    }
  }
  if (trailingDot && !m.empty()) {
    if (e.back() == kStar) e.back() = kDosStar;
    e.push_back(kDosDot);
  }
  return e;
}

}  // namespace

bool HasWildcards(StringView mask) { return mask.find_first_of(u"*?") != StringView::npos; }

bool MatchesFileMask(StringView name, StringView mask) { return FileMask(mask).Matches(name); }

FileMask::FileMask(StringView mask) {
  if (!mask.empty()) expr_ = Translate(mask);
}

bool FileMask::Matches(StringView name) const {
  const std::vector<char16_t>& e = expr_;
  if (e.empty()) return false;
  String n = FoldName(name);
  const size_t N = n.size(), P = e.size();
  size_t lastDot = n.rfind(u'.');
  // Reachable states: reach[p] is true when the expression's first p items match the name so far.
  std::vector<char> cur(P + 1, 0), next(P + 1, 0);
  auto closure = [&](std::vector<char>& s, size_t pos) {
    // Items that may match nothing at this point of the name.
    for (size_t p = 0; p < P; ++p) {
      if (!s[p]) continue;
      char16_t x = e[p];
      bool atEnd = pos == N;
      if (x == kStar || x == kDosStar)
        s[p + 1] = 1;
      else if (x == kDosQm && (atEnd || n[pos] == u'.'))
        s[p + 1] = 1;
      else if (x == kDosDot && atEnd)
        s[p + 1] = 1;
    }
  };
  cur[0] = 1;
  closure(cur, 0);
  for (size_t i = 0; i < N; ++i) {
    std::fill(next.begin(), next.end(), 0);
    char16_t c = n[i];
    bool any = false;
    for (size_t p = 0; p < P; ++p) {
      if (!cur[p]) continue;
      char16_t x = e[p];
      if (x == kStar) {
        next[p] = 1;
      } else if (x == kDosStar) {
        if (!(c == u'.' && i == lastDot)) next[p] = 1;
      } else if (x == kQm) {
        next[p + 1] = 1;
      } else if (x == kDosQm) {
        if (c != u'.') next[p + 1] = 1;
      } else if (x == kDosDot) {
        if (c == u'.') next[p + 1] = 1;
      } else if (x == c) {
        next[p + 1] = 1;
      } else {
        continue;
      }
      any = true;
    }
    if (!any) return false;
    closure(next, i + 1);
    cur.swap(next);
  }
  return cur[P] != 0;
}

}  // namespace platform
